/*
 * Orders two stored values by a one-letter type code. Fixed-size numbers compare by value, strings
 * without regard to case, blobs bytewise, and subviews through a hook that can be replaced.
 */
#include "engine/compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace lodex {
namespace {

// While this is null, 'V' values compare equal.
SubviewComparison subviewComparison = nullptr;

// Sign of the difference of two ordered values: -1, 0 or +1.
template <typename T>
int Order(T a, T b) {
  return (a > b) - (a < b);
}

template <typename T>
T Load(const Bytes& value) {
  T result{};
  // A value shorter than T loads as zero.
  if (value.Size() >= static_cast<int32_t>(sizeof(T))) std::memcpy(&result, value.Contents(), sizeof(T));
  return result;
}

std::string_view AsText(const Bytes& value) {
  return {reinterpret_cast<const char*>(value.Contents()), static_cast<size_t>(value.Size())};
}

int CompareBytewise(const Bytes& a, const Bytes& b) {
  const int32_t common = std::min(a.Size(), b.Size());
  const int byBytes = common == 0 ? 0 : std::memcmp(a.Contents(), b.Contents(), static_cast<size_t>(common));
  if (byBytes != 0) return byBytes < 0 ? -1 : 1;
  // With an equal common prefix the shorter value sorts first, returning the size difference: "a"
  // against "abc" gives -2.
  return a.Size() - b.Size();
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  for (size_t i = 0;; ++i) {
    // Past its end a string reads as 0, so the shorter one sorts first.
    const int ca = i < a.size() ? FoldCase(static_cast<unsigned char>(a[i])) : 0;
    const int cb = i < b.size() ? FoldCase(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

int CompareValues(char type, const Bytes& a, const Bytes& b) {
  switch (type) {
    case 'I':
      return Order(Load<int32_t>(a), Load<int32_t>(b));
    case 'L':
      return Order(Load<int64_t>(a), Load<int64_t>(b));
    case 'F':
      return Order(Load<float>(a), Load<float>(b));
    case 'D':
      return Order(Load<double>(a), Load<double>(b));
    case 'S':
      return CompareNoCase(AsText(a), AsText(b));
    case 'B':
    case 'M':
      return CompareBytewise(a, b);
    case 'V':
      return subviewComparison != nullptr ? subviewComparison(a, b) : 0;
    default:
      // Unknown type codes compare equal.
      return 0;
  }
}

SubviewComparison SetSubviewComparison(SubviewComparison comparison) {
  // Returns the previous hook, so the caller can restore it.
  return std::exchange(subviewComparison, comparison);
}

}  // namespace lodex
