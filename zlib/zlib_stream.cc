#include "zlib/zlib_stream.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include <zlib.h>

#include "zlib/output_buffer.h"
#include "zlib/zlib_error.h"

namespace vandrel {
namespace {

constexpr const char* kStreamOptions[] = {"fill", "drain", nullptr};
enum StreamOption { kFill, kDrain };
constexpr const char* kStreamUsage = "option ?arg?";
constexpr const char* kDrainUsage = "count";
constexpr const char* kNegativeCount = "drain count must not be negative";
// The space a drain sets aside before it has produced anything.
constexpr int kFirstDrainSize = 64 * 1024;

// One incremental decompressor: a library inflation stream and the input it reads from. The
// input is a private copy of the last filled data, so nothing a script does to its own value can
// move the bytes under the stream. Not copyable or movable: the library's state points back at
// the stream record.
class ZlibStream {
 public:
  ZlibStream() = default;
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  ~ZlibStream() { inflateEnd(&stream_); }

  // Starts the inflation; returns the library's code.
  [[nodiscard]] int start(int window_bits) { return inflateInit2(&stream_, window_bits); }

  // Makes data the whole input, dropping any input of the previous fill not yet consumed. False,
  // with the stream left without input, when memory for the copy is short.
  [[nodiscard]] bool fill(Tcl_Obj* data) {
    int length;
    const unsigned char* bytes = Tcl_GetByteArrayFromObj(data, &length);
    stream_.avail_in = 0;
    try {
      input_.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
      input_ = {};
      return false;
    }
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<uInt>(length);
    return true;
  }

  int unconsumed() const { return static_cast<int>(stream_.avail_in); }

  // Runs one inflation step without flushing into a new result of up to count bytes. The result
  // starts small and doubles while the step fills it, which gives the bytes one call with count
  // bytes of space would give. When memory for more space is short the step ends early with what
  // it produced, as a shorter drain; only a first allocation that fails is an error.
  int drain(Tcl_Interp* interp, int count) {
    OutputBuffer output(interp);
    if (!output.growTo(stream_, std::min(count, kFirstDrainSize))) {
      return zlibFailure(interp, Z_MEM_ERROR);
    }
    int code = inflate(&stream_, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) return zlibFailure(interp, code);
    while (code == Z_OK && stream_.avail_out == 0 && output.grow(stream_, count)) {
      code = inflate(&stream_, Z_NO_FLUSH);
      // No progress after the first call only ends the step.
      if (code == Z_BUF_ERROR) break;
      if (code != Z_OK && code != Z_STREAM_END) return zlibFailure(interp, code);
    }
    output.finish(stream_);
    return TCL_OK;
  }

 private:
  z_stream stream_{};
  std::vector<unsigned char> input_;
};

/*
 * name fill ?data?
 *   With data: data becomes the stream's input (unconsumed input of the previous fill is dropped);
 *   further words are ignored. Result: the number of input bytes not yet consumed.
 * name drain count
 *   One decompression step into at most count bytes; the result is the bytes produced, empty
 *   after the end of the stream. Fails with the library's text, e.g. "buffer error" when no
 *   progress is possible or "data error" for corrupt input; the stream stays usable.
 */
int streamCommand(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* stream = static_cast<ZlibStream*>(client_data);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, kStreamUsage);
    return TCL_ERROR;
  }
  int option;
  if (Tcl_GetIndexFromObj(interp, objv[1], kStreamOptions, "option", 0, &option) != TCL_OK) {
    return TCL_ERROR;
  }
  if (option == kFill) {
    if (objc >= 3 && !stream->fill(objv[2])) return zlibFailure(interp, Z_MEM_ERROR);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(stream->unconsumed()));
    return TCL_OK;
  }
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, kDrainUsage);
    return TCL_ERROR;
  }
  int count;
  if (Tcl_GetIntFromObj(interp, objv[2], &count) != TCL_OK) return TCL_ERROR;
  if (count < 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kNegativeCount, -1));
    return TCL_ERROR;
  }
  return stream->drain(interp, count);
}

void deleteStream(ClientData client_data) { delete static_cast<ZlibStream*>(client_data); }

}  // namespace

int createZlibStream(Tcl_Interp* interp, const char* name, int window_bits) {
  auto stream = std::make_unique<ZlibStream>();
  const int code = stream->start(window_bits);
  if (code != Z_OK) return zlibFailure(interp, code);
  Tcl_CreateObjCommand(interp, name, streamCommand, stream.release(), deleteStream);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace vandrel
