/*
 * Serves a strategy's reads and writes in one of two ways: from an owned buffer that is registered
 * as the map, or by handing them to a stream in arrival order. Either way, position_ ends up just
 * past the last bytes moved, which is what Size() reports.
 */
#include "engine/io/stream_strategy.h"

#include <algorithm>
#include <cstring>

namespace lodex {

// A negative size is clamped to an empty buffer.
StreamStrategy::StreamStrategy(int32_t bufferSize)
    : buffer_(std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(bufferSize, 0)))),
      bufferSize_(std::max(bufferSize, 0)) {
  SetMap(buffer_.get(), bufferSize_);
}

StreamStrategy::StreamStrategy(Stream* stream) : stream_(stream) {}

int32_t StreamStrategy::ReadAt(int32_t position, void* buffer, int32_t length) {
  if (stream_ != nullptr) {
    const int32_t count = stream_->Read(buffer, length);
    if (count > 0) position_ += count;
    return count;
  }
  const int64_t start = static_cast<int64_t>(Base()) + position;
  if (start < 0) return -1;
  // Transfers are cut at the buffer's end. With a 100-byte buffer, Base() 0, position 96 and
  // length 8, four bytes move and position_ becomes 100.
  const int64_t count = std::min<int64_t>(length, bufferSize_ - start);
  if (count <= 0) return static_cast<int32_t>(count);
  std::memcpy(buffer, buffer_.get() + start, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(start + count);
  return static_cast<int32_t>(count);
}

void StreamStrategy::WriteAt(int32_t position, const void* buffer, int32_t length) {
  if (stream_ != nullptr) {
    if (stream_->Write(buffer, length)) {
      position_ += length;
    } else {
      AddFailure();
    }
    return;
  }
  const int64_t start = static_cast<int64_t>(Base()) + position;
  if (start < 0) return;
  const int64_t count = std::min<int64_t>(length, bufferSize_ - start);
  if (count <= 0) return;
  std::memcpy(buffer_.get() + start, buffer, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(start + count);
}

}  // namespace lodex
