/*
 * Orders two cell values by their column's type letter: numbers are loaded as their native type
 * and compared by sign, texts go through CompareNoCase, byte strings through memcmp over the
 * common bytes and then by length. M orders as B through StoredType.
 */
#include "engine/util/compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/util/property.h"

namespace lodex {
namespace {

// Sign of the difference of two ordered values: -1, 0 or +1.
template <typename T>
int Order(T a, T b) {
  // Both tests are false when either side is NaN, so such a pair gives 0. Order(3, 5) is 0 - 1 =
  // -1.
  return (a > b) - (a < b);
}

template <typename T>
T Load(const uint8_t* data, int32_t size) {
  T result{};
  // A value shorter than T, such as 2 bytes for I, leaves result at 0.
  if (size >= static_cast<int32_t>(sizeof(T))) std::memcpy(&result, data, sizeof(T));
  return result;
}

template <typename T>
int OrderOf(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) {
  return Order(Load<T>(a, aSize), Load<T>(b, bSize));
}

std::string_view AsText(const uint8_t* data, int32_t size) {
  return {reinterpret_cast<const char*>(data), static_cast<size_t>(size)};
}

int CompareBytewise(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) {
  const int32_t common = std::min(aSize, bSize);
  const int byBytes = common == 0 ? 0 : std::memcmp(a, b, static_cast<size_t>(common));
  if (byBytes != 0) return byBytes < 0 ? -1 : 1;
  // With equal common bytes the shorter sorts first: "ab" against "abc" gives 2 - 3 = -1.
  return aSize - bSize;
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  for (size_t i = 0;; ++i) {
    // Past its end a text reads as 0, so a zero byte inside it ends the comparison as well.
    const int ca = i < a.size() ? FoldCase(static_cast<unsigned char>(a[i])) : 0;
    const int cb = i < b.size() ? FoldCase(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

int CompareValues(char type, const Bytes& a, const Bytes& b) {
  return CompareValues(type, a.Contents(), a.Size(), b.Contents(), b.Size());
}

int CompareValues(char type, const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) {
  switch (StoredType(type)) {
    case 'I':
      return OrderOf<int32_t>(a, aSize, b, bSize);
    case 'L':
      return OrderOf<int64_t>(a, aSize, b, bSize);
    case 'F':
      return OrderOf<float>(a, aSize, b, bSize);
    case 'D':
      return OrderOf<double>(a, aSize, b, bSize);
    case 'S':
      return CompareNoCase(AsText(a, aSize), AsText(b, bSize));
    case 'B':
      return CompareBytewise(a, aSize, b, bSize);
    default:
      return 0;
  }
}

}  // namespace lodex
