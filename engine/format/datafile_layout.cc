/*
 * Builds and recognises the fixed 8-byte records of a datafile. HeaderLike writes the two
 * byte-order letters, a mark byte, a zero byte and a big-endian 32-bit length. Tail packs a lead
 * byte and a 24-bit L into the first word and a 32-bit N into the second. DecodeTail reverses
 * Tail, and the skip-mark and pointer checks classify records through it.
 */
#include "engine/format/datafile_layout.h"

namespace lodex {

namespace {

constexpr uint8_t kTailLead = 0x80;
constexpr uint8_t kHeaderMark = 0x1A;
constexpr uint8_t kGrowthMark = 0x0A;
constexpr uint8_t kOlderLayout = 0x80;

void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t* in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

Record HeaderLike(bool bigEndian, uint8_t mark, int32_t length) {
  Record r{};
  r[0] = bigEndian ? 'L' : 'J';
  r[1] = bigEndian ? 'J' : 'L';
  r[2] = mark;
  r[3] = 0;
  PutBigEndian32(&r[4], static_cast<uint32_t>(length));
  return r;
}

Record Tail(int32_t l, int32_t n) {
  Record r{};
  // The lead byte and the 24-bit L share the first word.
  PutBigEndian32(&r[0], uint32_t{kTailLead} << 24 | (static_cast<uint32_t>(l) & 0xFFFFFF));
  PutBigEndian32(&r[4], static_cast<uint32_t>(n));
  return r;
}

}  // namespace

TailFields DecodeTail(const uint8_t* record) {
  return TailFields{record[0], static_cast<int32_t>(GetBigEndian32(record) & 0xFFFFFF),
                    static_cast<int32_t>(GetBigEndian32(record + 4))};
}

Record EncodeHeader(bool bigEndian, int32_t length) {
  return HeaderLike(bigEndian, kHeaderMark, length);
}

Record EncodeGrowthMarker(bool bigEndian, int32_t distanceToEnd) {
  return HeaderLike(bigEndian, kGrowthMark, distanceToEnd);
}

Record EncodeEndMark(int32_t position) { return Tail(0, position); }

Record EncodeTocPointer(int32_t length, int32_t position) { return Tail(length, position); }

bool IsHeader(const uint8_t* record) {
  // 'J' (0x4A) XOR 'L' (0x4C) is 6, so byte 1 must be the other letter; a growth marker fails on
  // byte 2 being 0A.
  return (record[0] == 'J' || record[0] == 'L') && (record[0] ^ record[1]) == 6 &&
         record[2] == kHeaderMark && (record[3] & 0x40) == 0;
}

bool IsOlderLayoutHeader(const uint8_t* record) {
  return IsHeader(record) && record[3] == kOlderLayout;
}

int32_t HeaderLength(const uint8_t* record) {
  return static_cast<int32_t>(GetBigEndian32(record + 4));
}

bool IsSkipMark(const uint8_t* record) {
  TailFields f = DecodeTail(record);
  if (f.n <= 0) return false;
  // An end mark has this shape too: 80 00 00 00 with N = 16 counts as a skip mark.
  return (f.lead == kTailLead && f.l == 0) || (f.lead & 0xF0) == 0x90;
}

bool IsTocPointer(const uint8_t* record) {
  TailFields f = DecodeTail(record);
  // L > 0 is what separates a pointer from an end mark, whose L is 0.
  return f.lead == kTailLead && f.l > 0 && f.n > 0;
}

}  // namespace lodex
