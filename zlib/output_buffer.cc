#include "zlib/output_buffer.h"

namespace vandrel {
namespace {

// Room for the byte array's own header beside its bytes.
constexpr unsigned kByteArrayOverhead = 64;

// Tcl_SetByteArrayLength ends the process when its allocation fails, and Tcl offers no attempt
// form of it. An attempted block of the new size, made while the old one still exists and handed
// back at once, shows that the resize (which needs at most both) can be served.
unsigned char* attemptByteArrayLength(Tcl_Obj* obj, int length) {
  char* probe = Tcl_AttemptAlloc(static_cast<unsigned>(length) + kByteArrayOverhead);
  if (probe == nullptr) return nullptr;
  Tcl_Free(probe);
  return Tcl_SetByteArrayLength(obj, length);
}

}  // namespace

OutputBuffer::OutputBuffer(Tcl_Interp* interp) : result_(Tcl_NewObj()) {
  Tcl_SetObjResult(interp, result_);
}

bool OutputBuffer::growTo(z_stream& stream, int size) {
  const int done = produced(stream);
  unsigned char* bytes = attemptByteArrayLength(result_, size);
  if (bytes == nullptr) return false;
  bytes_ = bytes;
  size_ = size;
  stream.next_out = bytes_ + done;
  stream.avail_out = static_cast<uInt>(size_ - done);
  return true;
}

bool OutputBuffer::grow(z_stream& stream, int limit) {
  if (size_ >= limit) return false;
  return growTo(stream, size_ > limit / 2 ? limit : size_ == 0 ? 1 : 2 * size_);
}

int OutputBuffer::produced(const z_stream& stream) const {
  return bytes_ == nullptr ? 0 : static_cast<int>(stream.next_out - bytes_);
}

void OutputBuffer::finish(const z_stream& stream) {
  Tcl_SetByteArrayLength(result_, produced(stream));
}

}  // namespace vandrel
