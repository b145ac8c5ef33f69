#include "engine/query/remapping/hash_probe.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "engine/table/sequence.h"
#include "engine/util/bytes.h"
#include "engine/util/compare.h"

namespace lodex {

namespace {

// Indexed by log2 of the table size, from 4 slots (index 2) up.
constexpr int32_t kPolynomials[] = {
    0,        0,        7,         11,        19,        37,        67,        131,
    285,      529,      1033,      2053,      4179,      8219,      16427,     32771,
    65581,    131081,   262183,    524327,    1048585,   2097157,   4194307,   8388641,
    16777243, 33554441, 67108935,  134217767, 268435465, 536870917, 1073741907};

// Bytes past which a value enters its hash by its head and tail only.
constexpr int kLongValue = 200;
constexpr int kHeadAndTail = 100;

// A key value's bytes as they enter its hash. Texts compare case-insensitively up to their first
// zero byte, so a text enters as that much, folded to lower case, and one zero byte: texts that
// compare equal hash alike. Other values enter as they are.
class HashedBytes {
 public:
  HashedBytes(char type, const Bytes& value) : data_(value.Contents()), size_(value.Size()) {
    if (type != 'S') return;
    const void* zero = size_ == 0 ? nullptr : std::memchr(data_, 0, static_cast<size_t>(size_));
    text_ = zero == nullptr ? size_ : static_cast<int>(static_cast<const uint8_t*>(zero) - data_);
    size_ = text_ + 1;
  }
  int Size() const { return size_; }
  uint32_t Mix(uint32_t x, int from, int to) const {
    if (text_ < 0) {
      for (int i = from; i < to; ++i) x = (x * 1000003u) ^ data_[i];
    } else {
      for (int i = from; i < to; ++i) x = (x * 1000003u) ^ (i < text_ ? FoldCase(data_[i]) : 0u);
    }
    return x;
  }
  uint32_t First() const { return text_ < 0 ? data_[0] : text_ > 0 ? FoldCase(data_[0]) : 0u; }

 private:
  const uint8_t* data_;
  int size_;
  int text_ = -1;  // the text's length without its terminator; -1 for a value that is no text
};

}  // namespace

int32_t HashTableSize(int64_t minimum) {
  int64_t slots = 4;
  while (slots <= minimum) slots *= 2;
  return slots > kMaxHashSlots ? 0 : static_cast<int32_t>(slots);
}

int32_t HashPolynomial(int32_t slots) {
  if (slots < 4 || !std::has_single_bit(static_cast<uint32_t>(slots))) return 0;
  const int index = std::countr_zero(static_cast<uint32_t>(slots));
  return index < static_cast<int>(std::size(kPolynomials)) ? kPolynomials[index] : 0;
}

int32_t HashKey(Sequence& sequence, int row, const std::vector<Property>& keys) {
  if (keys.empty()) return -1;
  uint32_t acc = 0;
  for (size_t j = 0; j < keys.size(); ++j) {
    Bytes value;
    if (!sequence.GetValue(row, keys[j].Id(), value)) continue;
    const HashedBytes bytes(keys[j].Type(), value);
    const int n = bytes.Size();
    if (n == 0) continue;
    uint32_t x = bytes.First() << 7;
    if (n > kLongValue) {
      x = bytes.Mix(x, 0, kHeadAndTail);
      x = bytes.Mix(x, n - kHeadAndTail, n);
    } else {
      x = bytes.Mix(x, 0, n);
    }
    acc ^= static_cast<uint32_t>(n) ^ x ^ static_cast<uint32_t>(j);
  }
  return acc == 0 ? -1 : static_cast<int32_t>(acc);
}

}  // namespace lodex
