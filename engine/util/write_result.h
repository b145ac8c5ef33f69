// The outcome of writing a value into a cell, which says why nothing was stored.
#pragma once

#include <cstdint>

namespace lodex {

// A write stores the value as it is when it has the column's type, else the value converted to the
// column's type; one that does not convert is refused and the cell keeps what it held.
enum class WriteResult : uint8_t {
  kStored,
  // The row lies outside the view, the property has no id, or the column or the value did not fit
  // in memory.
  kNotStored,
  // A number beyond the range of an I or L column.
  kIntegerTooLarge,
  // A finite number beyond the range of an F column.
  kFloatTooLarge,
  // A value with no equal in the column's type: a fraction, infinity or NaN for an integer column,
  // a text that is no number for a number column, a byte string holding a zero byte for a text
  // column, a subview for a column of any other type and any other value for a subview column.
  kNotConvertible,
};

// True for the refusals of a value that does not convert (every result but kStored and kNotStored).
constexpr bool IsConversionRefusal(WriteResult result) {
  return result != WriteResult::kStored && result != WriteResult::kNotStored;
}

// Thrown inside the engine when a computed view passes a cell write on to its source and the value
// does not convert to the source column's type: the view's own write (Sequence::SetValue, SetRow)
// catches it and answers with the reason, so that the refusal reaches the caller instead of being
// taken for a change the view declined. Never crosses the engine's surface.
struct WriteRefused {
  WriteResult reason;
};

}  // namespace lodex
