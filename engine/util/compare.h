#pragma once

#include <cstdint>
#include <string_view>

#include "engine/util/bytes.h"

namespace lodex {

// The C-locale folding of text comparisons: 'A'-'Z' become 'a'-'z', every other byte stays.
inline unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Compares two texts case-insensitively in the C locale: bytes compare as unsigned values after 'A'-'Z'
// are mapped to 'a'-'z', up to the first difference. Each text ends at its last byte or at its first zero
// byte, whichever comes first. Returns a negative number, 0 or a positive number.
int CompareNoCase(std::string_view a, std::string_view b);

// Compares two values of the type with the given letter, as sorting, searching, selection and the set
// operations order them: I and L as signed integers; F and D as IEEE values, with equal or unordered
// (NaN) pairs giving 0; S as case-insensitive texts; B and M bytewise, a proper prefix first; any other
// letter always 0, V included: a subview item refers to a table, which CompareItems (sequence.h) orders.
// Returns a negative number, 0 or a positive number. A numeric value shorter than its type's size reads
// as 0.
int CompareValues(char type, const Bytes& a, const Bytes& b);
// The same for values given as their bytes and sizes.
int CompareValues(char type, const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize);

}  // namespace lodex
