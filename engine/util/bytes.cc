/*
 * Holds an item's bytes in one of three places: a small inline buffer, a heap block, or a caller's
 * memory that is borrowed and not copied. data_ points at whichever holds the contents, so copies,
 * moves and swaps must point it again at the right place. SetSize chooses the storage for a given
 * size.
 */
#include "engine/util/bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lodex {

Bytes::Bytes(const void* data, int32_t size, bool copy) {
  // A size of zero or less leaves the object empty. Without copy, the caller's memory must outlive
  // this object and every borrowed copy of it.
  if (size <= 0) return;
  if (copy) {
    CopyFrom(static_cast<const uint8_t*>(data), size);
  } else {
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
  }
}

Bytes::Bytes(const Bytes& other) { *this = other; }

Bytes& Bytes::operator=(const Bytes& other) {
  if (this == &other) return *this;
  // Copying borrowed bytes copies only the pointer; any other source gets storage of its own.
  if (other.IsBorrowed()) {
    data_ = other.data_;
    size_ = other.size_;
  } else {
    CopyFrom(other.data_, other.size_);
  }
  return *this;
}

Bytes::Bytes(Bytes&& other) noexcept { *this = std::move(other); }

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this == &other) return *this;
  if (other.IsOwned()) {
    heap_ = std::move(other.heap_);
    capacity_ = std::exchange(other.capacity_, 0);
    data_ = heap_.get();
    size_ = other.size_;
  } else {
    *this = static_cast<const Bytes&>(other);
  }
  other.data_ = other.inline_;
  other.size_ = 0;
  return *this;
}

void Bytes::CopyFrom(const uint8_t* data, int32_t size) {
  uint8_t* target = SetSize(size);
  if (size > 0) std::memmove(target, data, static_cast<size_t>(size));
}

uint8_t* Bytes::SetSize(int32_t size) {
  size_ = std::max(size, 0);
  // Sizes up to kInlineSize use the inline buffer and free the heap block. A larger size keeps the
  // heap block when it has room; otherwise it allocates a new uninitialized block and does not
  // carry the old bytes over.
  if (size_ <= kInlineSize) {
    heap_.reset();
    capacity_ = 0;
    data_ = inline_;
    return inline_;
  }
  if (heap_ == nullptr || capacity_ < size_) {
    heap_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size_));
    capacity_ = size_;
  }
  data_ = heap_.get();
  return heap_.get();
}

uint8_t* Bytes::SetSizeZeroed(int32_t size) {
  uint8_t* target = SetSize(size);
  std::memset(target, 0, static_cast<size_t>(size_));
  return target;
}

void Bytes::Swap(Bytes& other) noexcept {
  const bool thisInline = data_ == inline_;
  const bool otherInline = other.data_ == other.inline_;
  // Swapping the arrays moves the inline contents, but a data_ that pointed at its own inline
  // buffer would then point into the other object. The flags taken before the swap point each one
  // back at its own buffer.
  std::swap(inline_, other.inline_);
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(heap_, other.heap_);
  std::swap(capacity_, other.capacity_);
  if (otherInline) data_ = inline_;
  if (thisInline) other.data_ = other.inline_;
}

bool operator==(const Bytes& a, const Bytes& b) {
  if (a.size_ != b.size_) return false;
  return a.data_ == b.data_ || a.size_ == 0 ||
         std::memcmp(a.data_, b.data_, static_cast<size_t>(a.size_)) == 0;
}

}  // namespace lodex
