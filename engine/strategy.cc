#include "engine/strategy.h"

#include "engine/datafile_layout.h"

namespace lodex {
namespace {

constexpr int32_t kProbeSize = 8;
// An older-layout header is looked for only this far into the file.
constexpr int64_t kOldLayoutScanLimit = 4096;

// One 8-byte record read by the end-of-data scan.
struct Probe {
  uint8_t bytes[kProbeSize];

  int32_t N() const { return DecodeTail(bytes).n; }
  int32_t L() const { return DecodeTail(bytes).l; }
  // The older layout keeps the root entry's position little-endian in the header's length field.
  int32_t LittleEndianN() const {
    return static_cast<int32_t>(uint32_t{bytes[7]} << 24 | uint32_t{bytes[6]} << 16 |
                                uint32_t{bytes[5]} << 8 | bytes[4]);
  }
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

void Strategy::Flush(MapAfterFlush) {}

void Strategy::Remap() {}

int32_t Strategy::Size() { return mapLength_; }

bool Strategy::HoldVersion(VersionUse) { return true; }

void Strategy::ReleaseVersion() {}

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
        // A "skip mark" that leads before the file's start is some other record (the last bytes of
        // an older-layout datafile are of any value).
        if (IsSkipMark(probe.bytes) && base_ + n - probe.N() >= 0) {
          n -= probe.N();
          last = n;
        } else if (IsTocPointer(probe.bytes)) {
          rootPosition = probe.N();
          rootLength = probe.L();
          state = ScanState::kTail;
        } else {
          n = kProbeSize;
          state = ScanState::kOldLayout;
        }
        break;
      case ScanState::kTail:
        // The end mark holds its own position, so the header lies N bytes before it. Without one
        // the last record only looked like a pointer: an older-layout datafile ends in bytes of
        // any value, so its header is looked for as when no tail was found.
        if (IsSkipMark(probe.bytes)) {
          n = n + kProbeSize - probe.N();
          state = ScanState::kHeader;
        } else {
          n = kProbeSize;
          state = ScanState::kOldLayout;
        }
        break;
      case ScanState::kHeader:
        found = IsHeader(probe.bytes);
        if (!found) {
          n = kProbeSize;
          state = ScanState::kOldLayout;
        }
        break;
      case ScanState::kOldLayout:
        found = IsOlderLayoutHeader(probe.bytes);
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
