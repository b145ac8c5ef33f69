#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace lodex {

// The buffer in which every cell value travels. Its contents live in one of three places: the 24-byte
// inline area (a copied value of at most 24 bytes), a heap block the buffer owns (a copied value of more
// than 24 bytes) or foreign memory it borrows, which stays valid only while its owner leaves it alone.
// 24 bytes keep the short texts typical of keys and names, with their zero byte, off the heap.
class Bytes {
 public:
  static constexpr int32_t kInlineSize = 24;

  // An empty value (size 0) held inline.
  Bytes() = default;
  // With copy, holds a private copy of [data, data + size); without, borrows data.
  // REQUIRES: size >= 0; data readable for size bytes (and, when borrowed, for as long as it is used).
  Bytes(const void* data, int32_t size, bool copy);

  // A copy of an inline or owned value copies the bytes; a copy of a borrowed value borrows the same
  // memory.
  Bytes(const Bytes& other);
  Bytes& operator=(const Bytes& other);
  // Moving takes over an owned block; inline values are copied and borrowed ones shared. The source is
  // left empty.
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes() = default;

  // Makes the buffer borrow [data, data + size), as Bytes(data, size, false) would; an owned block is
  // kept for later copies.
  void Borrow(const void* data, int32_t size) {
    data_ = size > 0 ? static_cast<const uint8_t*>(data) : inline_;
    size_ = size > 0 ? size : 0;
  }

  // Makes the buffer hold size bytes of undefined content (inline when size <= kInlineSize) and returns them for
  // writing. A previously owned block is reused when it is large enough.
  uint8_t* SetSize(int32_t size);
  // As SetSize, with every byte zero.
  uint8_t* SetSizeZeroed(int32_t size);

  // Exchanges the two values; inline contents are exchanged by value, so each buffer keeps pointing at
  // its own inline area.
  void Swap(Bytes& other) noexcept;

  const uint8_t* Contents() const { return data_; }
  int32_t Size() const { return size_; }
  // The T stored in the first bytes, as a cell of a number column holds it; zero-padded when the
  // value is shorter (an empty value reads as 0).
  template <typename T>
  T As() const {
    T result{};
    std::memcpy(&result, data_, std::min<size_t>(sizeof result, static_cast<size_t>(size_)));
    return result;
  }
  // True when the contents are foreign memory that this buffer does not own.
  bool IsBorrowed() const { return data_ != inline_ && data_ != heap_.get(); }
  // True when the contents are a heap block owned by this buffer (values of more than kInlineSize bytes).
  bool IsOwned() const { return heap_ != nullptr && data_ == heap_.get(); }

  // Equal when both designate the same memory or hold the same bytes, always of the same size.
  friend bool operator==(const Bytes& a, const Bytes& b);

 private:
  void CopyFrom(const uint8_t* data, int32_t size);

  uint8_t inline_[kInlineSize] = {};
  const uint8_t* data_ = inline_;
  int32_t size_ = 0;
  std::unique_ptr<uint8_t[]> heap_;
  int32_t capacity_ = 0;  // bytes in heap_
};

}  // namespace lodex
