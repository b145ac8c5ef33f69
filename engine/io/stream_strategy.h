#pragma once

#include <cstdint>
#include <memory>

#include "engine/io/strategy.h"
#include "engine/io/stream.h"

namespace lodex {

// Datafile access without a file, in one of two forms: a fixed-size memory buffer that doubles as the
// memory map (used to load a serialised datafile), or a forward-only Stream (used to write one; positions
// are ignored, so writes must arrive in file order).
class StreamStrategy : public Strategy {
 public:
  // Buffer form: bufferSize zero bytes, owned by the strategy and mapped from its start.
  explicit StreamStrategy(int32_t bufferSize);
  // Stream form. The stream is not owned and must outlive the strategy.
  explicit StreamStrategy(Stream* stream);

  bool IsOpen() const override { return true; }
  // Buffer form: copies the bytes at Base() + position that lie inside the buffer and returns their count
  // (0 or negative past the end, copying nothing). Stream form: ignores position and reads up to length
  // bytes from the stream.
  [[nodiscard]] int32_t ReadAt(int32_t position, void* buffer, int32_t length) override;
  // Buffer form: copies the bytes that fit before the buffer's end. Stream form: ignores position and
  // appends; a failed stream write adds 1 to the failure count.
  void WriteAt(int32_t position, const void* buffer, int32_t length) override;
  // The position just after the last read or write (including Base()).
  [[nodiscard]] int32_t Size() override { return position_; }

 private:
  Stream* stream_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t bufferSize_ = 0;
  int32_t position_ = 0;
};

}  // namespace lodex
