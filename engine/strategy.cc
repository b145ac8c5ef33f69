#include "engine/strategy.h"

namespace lodex {
namespace {

constexpr int32_t kProbeSize = 8;
// An older-layout header is looked for only this far into the file.
constexpr int64_t kOldLayoutScanLimit = 4096;

// One 8-byte record read by the end-of-data scan. Records of the tail carry a marker byte, a 24-bit
// big-endian field L and a 32-bit big-endian field N.
struct Probe {
  uint8_t bytes[kProbeSize];

  uint32_t L() const { return uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3]; }
  int32_t N() const {
    return static_cast<int32_t>(uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 |
                                uint32_t{bytes[6]} << 8 | bytes[7]);
  }
  int32_t LittleEndianN() const {
    return static_cast<int32_t>(uint32_t{bytes[7]} << 24 | uint32_t{bytes[6]} << 16 |
                                uint32_t{bytes[5]} << 8 | bytes[4]);
  }
  // An end mark (L = 0) or a mark of 0x90..0x9F: the datafile ends N bytes before it.
  bool IsSkipMark() const {
    return N() > 0 && ((bytes[0] == 0x80 && L() == 0) || (bytes[0] & 0xF0) == 0x90);
  }
  bool IsTableOfContentsPointer() const { return bytes[0] == 0x80 && L() > 0 && N() > 0; }
  // "JL" or "LJ", 0x1A, and bit 6 of the fourth byte clear.
  bool IsHeader() const {
    return (bytes[0] == 'J' || bytes[0] == 'L') && (bytes[0] ^ bytes[1]) == 6 && bytes[2] == 0x1A &&
           (bytes[3] & 0x40) == 0 && !IsTableOfContentsPointer();
  }
  bool IsOldLayoutHeader() const { return IsHeader() && bytes[3] == 0x80; }
};

// Where the scan stands: among skip marks at the end, before the table-of-contents pointer, at the
// header the end mark leads to, or searching the file's start for an older-layout header.
enum class ScanState { kEnd, kTail, kHeader, kOldLayout };

}  // namespace

bool Strategy::IsOpen() const { return false; }

int32_t Strategy::ReadAt(int32_t, void*, int32_t) {
  AddFailure();
  return -1;
}

void Strategy::WriteAt(int32_t, const void*, int32_t) { AddFailure(); }

void Strategy::Flush(int32_t) {}

void Strategy::Remap() {}

int32_t Strategy::Size() { return mapLength_; }

int32_t Strategy::LocateData(int32_t end) {
  // Probe positions are relative to the base; 64 bits keep the arithmetic on hostile N values exact.
  const int32_t from = end < 0 ? Size() : end;
  if (from < 0) return -1;
  int64_t n = static_cast<int64_t>(from) - base_;
  int64_t last = n;
  int32_t rootPosition = 0;
  int32_t rootLength = -1;
  ScanState state = ScanState::kEnd;
  Probe probe;
  for (;;) {
    n -= kProbeSize;
    if (base_ + n < 0 && state != ScanState::kOldLayout) {
      n = -base_;
      state = ScanState::kOldLayout;
    }
    if (ReadAt(static_cast<int32_t>(n), probe.bytes, kProbeSize) != kProbeSize) return -1;
    bool found = false;
    switch (state) {
      case ScanState::kEnd:
        if (probe.IsSkipMark()) {
          n -= probe.N();
          last = n;
        } else if (probe.IsTableOfContentsPointer()) {
          rootPosition = probe.N();
          rootLength = static_cast<int32_t>(probe.L());
          state = ScanState::kTail;
        } else {
          n = kProbeSize;
          state = ScanState::kOldLayout;
        }
        break;
      case ScanState::kTail:
        // The end mark holds its own position, so the header lies N bytes before it.
        if (!probe.IsSkipMark()) return -1;
        n = n + kProbeSize - probe.N();
        state = ScanState::kHeader;
        break;
      case ScanState::kHeader:
        found = probe.IsHeader();
        if (!found) {
          n = kProbeSize;
          state = ScanState::kOldLayout;
        }
        break;
      case ScanState::kOldLayout:
        found = probe.IsOldLayoutHeader();
        if (found) {
          rootPosition = probe.LittleEndianN();
          rootLength = -1;
        } else {
          n += 2 * kProbeSize;
          if (n > kOldLayoutScanLimit) return -1;
        }
        break;
    }
    if (found) {
      const int32_t result = static_cast<int32_t>(last + base_);
      swapped_ = probe.bytes[0] == 'L';
      if (end >= 0) {
        SetBase(static_cast<int32_t>(base_ + n));
        rootPosition_ = rootPosition;
        rootLength_ = rootLength;
      }
      return result;
    }
  }
}

int32_t Strategy::SetBase(int32_t offset) {
  const int32_t shift = offset - base_;
  base_ = offset;
  if (mapStart_ != nullptr) {
    mapStart_ += shift;
    mapLength_ -= shift;
  }
  return shift;
}

}  // namespace lodex
