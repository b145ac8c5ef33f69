#pragma once

#include <cstdint>

namespace lodex {

// A forward-only byte stream through which whole storages are saved and loaded (the script binding
// implements it over a channel). Implementations report failure by their results, never by exceptions.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to length bytes into buffer; returns the number of bytes read (0 at the end of the stream).
  [[nodiscard]] virtual int32_t Read(void* buffer, int32_t length) = 0;
  // Writes length bytes from buffer; returns true when all of them were written.
  [[nodiscard]] virtual bool Write(const void* buffer, int32_t length) = 0;
};

}  // namespace lodex
