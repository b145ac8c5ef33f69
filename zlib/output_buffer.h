#pragma once

#include <tcl.h>
#include <zlib.h>

namespace vandrel {

// The output of one compression call or drain step: a byte array, made the interpreter's result,
// whose length is the space handed to the library so far. Every growth is attempted first, so that
// memory running short is a failure the command reports ("insufficient memory") instead of the
// allocator ending the process. The buffer does not own the stream; the stream's output must be
// given only through this buffer while it is in use.
class OutputBuffer {
 public:
  explicit OutputBuffer(Tcl_Interp* interp);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Grows the space to size bytes (not less than now) and points the stream's output at the space
  // after what it produced. False, with nothing changed, when memory is short.
  [[nodiscard]] bool growTo(z_stream& stream, int size);
  // Doubles the space, to at most limit bytes. False at the limit or when memory is short.
  [[nodiscard]] bool grow(z_stream& stream, int limit);
  int size() const { return size_; }
  // The bytes the stream has written into the space.
  int produced(const z_stream& stream) const;
  // Cuts the result to the bytes produced.
  void finish(const z_stream& stream);

 private:
  Tcl_Obj* result_;  // held by the interpreter's result
  unsigned char* bytes_ = nullptr;
  int size_ = 0;
};

}  // namespace vandrel
