// Converting the items of a column whose type letter changes, so that a
// restructured column holds values of its new type.
#pragma once

#include "engine/util/bytes.h"
#include "engine/util/write_result.h"

namespace lodex {

// Writes into `out` the item `value` of a column of type `from` converted to
// type `to` (letters as the handlers have them: I, L, F, D, S, B or V).
// Numbers convert to and from their decimal text (S and B alike), integers
// and floating point to each other (floating point truncated toward zero),
// texts and byte strings by their bytes (a text ends at its first zero byte).
// False, leaving `out` alone, when the value does not convert: a number out
// of the new type's range, a text that is no number, and every conversion to
// or from a subview. The caller then stores the new type's default.
[[nodiscard]] bool ConvertItem(const Bytes& value, char from, char to, Bytes& out);

// True when a value of type `from` written into a column of type `to` is converted (ConvertForWrite)
// rather than stored as its bytes: both are letters of the engine's types (I, L, F, D, S, B, M, V)
// and they store differently. A property of any other letter gets an integer column and writes its
// bytes as they are.
[[nodiscard]] bool NeedsConversion(char from, char to);

// Writes into `out` the item `value` of type `from` as the equal item of type `to`, for a write
// into a column of type `to`; the same value or a refusal, never another value. Integers take
// whole numbers in their range, F takes numbers up to the largest float (infinity and NaN too),
// numbers are rounded to the nearest F or D, texts give numbers by their decimal text (integers
// for I and L), numbers give texts by their decimal text, and byte strings give texts up to no
// zero byte. An empty text gives an empty `out`: the column's default. Refused (see WriteResult),
// leaving `out` alone: every value that does not convert so, and every type without such a
// conversion (V and letters outside I, L, F, D, S, B) unless `from` and `to` are one type, which
// copies the value.
[[nodiscard]] WriteResult ConvertForWrite(const Bytes& value, char from, char to, Bytes& out);

}  // namespace lodex
