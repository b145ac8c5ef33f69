// The fixed 8-byte records of a datafile: the header at its start, the two
// tail records at its end (end mark and table-of-contents pointer), the skip
// marks that may follow a datafile, and the growth marker that a commit
// extending the datafile leaves at the old end. All multi-byte fields of these
// records are big-endian whatever the datafile's byte order.
#pragma once

#include <array>
#include <cstdint>

namespace lodex {

inline constexpr int kRecordSize = 8;
inline constexpr int kHeaderSize = 8;
inline constexpr int kTailSize = 16;

using Record = std::array<uint8_t, kRecordSize>;

// The fields of a tail-style record: byte 0, a 24-bit field L (bytes 1-3)
// and a 32-bit field N (bytes 4-7).
struct TailFields {
  uint8_t lead;
  int32_t l;
  int32_t n;
};

TailFields DecodeTail(const uint8_t* record);

// The header of a datafile of `length` bytes: "JL" (little-endian columns)
// or "LJ" (big-endian columns), 1A, 00, the big-endian length.
Record EncodeHeader(bool bigEndian, int32_t length);

// The marker a growing commit writes at the old end of the datafile: the
// header with 0A in place of 1A and the distance from the marker to the new
// end. It is never read back and never taken for a header.
Record EncodeGrowthMarker(bool bigEndian, int32_t distanceToEnd);

// The end mark: 80 00 00 00 and the record's own position.
Record EncodeEndMark(int32_t position);

// The table-of-contents pointer: 80, the 24-bit length and the position.
Record EncodeTocPointer(int32_t length, int32_t position);

// A header of either layout: 'J' or 'L' at byte 0, byte 0 XOR byte 1 = 6,
// byte 2 = 1A and bit 6 of byte 3 clear.
bool IsHeader(const uint8_t* record);

// A header whose byte 3 is 0x80: the older layout without tail.
bool IsOlderLayoutHeader(const uint8_t* record);

// The big-endian length field (bytes 4-7) of a header.
int32_t HeaderLength(const uint8_t* record);

// A record that says the datafile ends N > 0 bytes before it: 80 with L = 0,
// or a lead byte 90..9F (any L).
bool IsSkipMark(const uint8_t* record);

// A table-of-contents pointer: lead 80, L > 0 and N > 0.
bool IsTocPointer(const uint8_t* record);

}  // namespace lodex
