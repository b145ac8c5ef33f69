// Converting the items of a column whose type letter changes, so that a
// restructured column holds values of its new type.
#pragma once

#include "engine/bytes.h"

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

}  // namespace lodex
