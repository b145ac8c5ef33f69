/*
 * Encodes int32 values as big-endian 7-bit groups ending in a byte with bit 7 set; a negative
 * value gets a 0x00 lead byte and its complement is encoded.
 */
#include "engine/util/varint.h"

namespace lodex {

void WriteVarint(uint8_t*& cursor, int32_t value) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *cursor++ = 0x00;
    magnitude = ~magnitude;
  }
  int shift = 0;
  while (shift < 28 && (magnitude >> (shift + 7)) != 0) shift += 7;
  for (; shift > 0; shift -= 7) *cursor++ = static_cast<uint8_t>((magnitude >> shift) & 0x7F);
  *cursor++ = static_cast<uint8_t>((magnitude & 0x7F) | 0x80);
}

bool ReadVarint(const uint8_t*& cursor, const uint8_t* end, int32_t* value) {
  *value = 0;
  if (cursor >= end) return false;
  const bool negative = *cursor == 0x00;
  // Unsigned arithmetic: an over-long run of bytes from a damaged file wraps instead of overflowing.
  uint32_t accumulated = 0;
  while (cursor < end) {
    const uint8_t byte = *cursor++;
    accumulated = accumulated * 128 + byte;
    if (byte & 0x80) {
      // Strips the final byte's bit 7: 0x02, 0xAC gives 428 - 128 = 300.
      accumulated -= 128;
      *value = static_cast<int32_t>(negative ? ~accumulated : accumulated);
      return true;
    }
  }
  return false;
}

}  // namespace lodex
