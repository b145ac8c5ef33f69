// A stream over bytes in memory for tests: reads consume `bytes` from the front, writes append to
// it (or fail, once FailWrites is called).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/io/stream.h"

namespace lodex::testing_support {

class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::vector<uint8_t> input = {}) : bytes(std::move(input)) {}

  int32_t Read(void* buffer, int32_t length) override {
    const size_t count = std::min(static_cast<size_t>(std::max(length, 0)), bytes.size() - read_);
    if (count > 0) std::memcpy(buffer, bytes.data() + read_, count);
    read_ += count;
    return static_cast<int32_t>(count);
  }

  bool Write(const void* buffer, int32_t length) override {
    if (failWrites_) return false;
    const auto* data = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }

  void FailWrites() { failWrites_ = true; }
  std::string Text() const { return std::string(bytes.begin(), bytes.end()); }

  std::vector<uint8_t> bytes;

 private:
  size_t read_ = 0;
  bool failWrites_ = false;
};

}  // namespace lodex::testing_support
