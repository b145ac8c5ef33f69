#include "engine/query/derived/sort_column.h"

#include <algorithm>
#include <cstring>

#include "engine/util/compare.h"
#include "engine/table/handler.h"
#include "engine/table/sequence.h"

namespace lodex {

namespace {

// A number of type T read as CompareValues reads it: a value shorter than T is 0.
template <typename T>
T NumberOf(const Bytes& value) {
  T result{};
  if (value.Size() >= static_cast<int32_t>(sizeof(T))) std::memcpy(&result, value.Contents(), sizeof(T));
  return result;
}

template <typename T>
int Order(T a, T b) {
  return (a > b) - (a < b);
}

}  // namespace

SortColumn::SortColumn(Handler& handler, Sequence& base, Sequence& owner, bool sameRows, int rows)
    : handler_(handler), base_(base), owner_(owner), sameRows_(sameRows) {
  const char type = handler.PropertyOf().Type();
  switch (StoredType(type)) {
    case 'I':
    case 'L':
      kind_ = Kind::kInteger;
      ReadNumbers(type, rows);
      break;
    case 'F':
    case 'D':
      kind_ = Kind::kReal;
      ReadNumbers(type, rows);
      break;
    case 'S':
    case 'B':
      kind_ = Kind::kBytes;
      ReadBytes(type == 'S', rows);
      break;
    default:
      kind_ = Kind::kItems;
      break;
  }
}

int SortColumn::ItemRow(int row) const { return sameRows_ ? row : base_.MapIndex(row, &owner_); }

void SortColumn::ReadNumbers(char type, int rows) {
  Bytes value;
  if (kind_ == Kind::kInteger) integers_.resize(rows);
  if (kind_ == Kind::kReal) reals_.resize(rows);
  for (int row = 0; row < rows; ++row) {
    handler_.GetBytes(ItemRow(row), value, false);
    switch (type) {
      case 'I':
        integers_[row] = NumberOf<int32_t>(value);
        break;
      case 'L':
        integers_[row] = NumberOf<int64_t>(value);
        break;
      case 'F':
        // Widening keeps the order of floats, their equalities and their NaNs.
        reals_[row] = NumberOf<float>(value);
        break;
      default:
        reals_[row] = NumberOf<double>(value);
        break;
    }
  }
}

// A text compares up to its first zero byte, case-folded: kept as that much,
// folded once, it compares bytewise with a shorter text first, as byte strings do.
void SortColumn::ReadBytes(bool text, int rows) {
  offsets_.resize(static_cast<size_t>(rows) + 1);
  Bytes value;
  for (int row = 0; row < rows; ++row) {
    handler_.GetBytes(ItemRow(row), value, false);
    const uint8_t* data = value.Contents();
    size_t length = static_cast<size_t>(value.Size());
    if (text && length > 0) {
      const void* zero = std::memchr(data, 0, length);
      if (zero != nullptr) length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    }
    offsets_[row] = bytes_.size();
    bytes_.insert(bytes_.end(), data, data + length);
    if (text) {
      for (auto it = bytes_.end() - static_cast<ptrdiff_t>(length); it != bytes_.end(); ++it) *it = FoldCase(*it);
    }
  }
  offsets_[rows] = bytes_.size();
}

SortColumn::Prefix SortColumn::PrefixOf(int row) const {
  Prefix prefix;
  if (kind_ == Kind::kInteger) {
    // The sign bit flipped, signed order becomes unsigned order.
    prefix.high = static_cast<uint64_t>(integers_[row]) ^ (uint64_t{1} << 63);
  } else if (kind_ == Kind::kBytes) {
    // Big-endian, so that bytewise order is numeric order; a shorter value is padded with zeros,
    // which ties with a longer one continuing with zeros (the full comparison then decides).
    const size_t length = std::min<size_t>(offsets_[row + 1] - offsets_[row], 16);
    for (size_t i = 0; i < length; ++i) {
      uint64_t& half = i < 8 ? prefix.high : prefix.low;
      half |= static_cast<uint64_t>(bytes_[offsets_[row] + i]) << (56 - 8 * (i % 8));
    }
  }
  return prefix;
}

int SortColumn::Compare(int a, int b) {
  switch (kind_) {
    case Kind::kInteger:
      return Order(integers_[a], integers_[b]);
    case Kind::kReal:
      return Order(reals_[a], reals_[b]);
    case Kind::kBytes: {
      const size_t lengthA = offsets_[a + 1] - offsets_[a];
      const size_t lengthB = offsets_[b + 1] - offsets_[b];
      const size_t common = std::min(lengthA, lengthB);
      const int byBytes = common == 0 ? 0 : std::memcmp(&bytes_[offsets_[a]], &bytes_[offsets_[b]], common);
      if (byBytes != 0) return byBytes;
      return Order(lengthA, lengthB);
    }
    default:
      return CompareItems(a, b);
  }
}

// b's item stays valid while a's is read (the lifetime rule of Sequence::GetValue).
int SortColumn::CompareItems(int a, int b) {
  handler_.GetBytes(ItemRow(b), other_, false);
  return handler_.CompareAt(ItemRow(a), other_);
}

}  // namespace lodex
