#pragma once

#include <cstdint>

namespace lodex {

// The longest encoding of a 32-bit value: a 0x00 sign byte and five 7-bit groups.
inline constexpr int kMaxVarintLength = 6;

// Writes value at cursor as a variable-length integer (big-endian 7-bit groups, the last byte with bit 7
// set; a negative value is a 0x00 byte followed by the encoding of its complement) and advances cursor.
// REQUIRES: at least kMaxVarintLength writable bytes at cursor.
void WriteVarint(uint8_t*& cursor, int32_t value);

// Reads one variable-length integer from [cursor, end) into *value and advances cursor past it.
// Returns false, with cursor at end and *value 0, when the bytes run out before the final byte.
[[nodiscard]] bool ReadVarint(const uint8_t*& cursor, const uint8_t* end, int32_t* value);

}  // namespace lodex
