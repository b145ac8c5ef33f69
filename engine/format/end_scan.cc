#include "engine/format/end_scan.h"

#include "engine/format/datafile_layout.h"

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

// What LocateData found: where the header lies (relative to the base), where the datafile ends
// (likewise), where its table of contents or root entry is and its length (-1: the older layout), and
// the byte order the header names.
struct Located {
  int64_t header = 0;
  int64_t end = 0;
  int32_t rootPosition = 0;
  int32_t rootLength = -1;
  bool swapped = false;
};

// How following the tail ended: a datafile found, no tail (the older layout's header is then looked
// for from `oldLayoutFrom`), or a read that failed, which ends the whole scan.
enum class TailOutcome { kFound, kNoTail, kReadFailed };

// Reads the probe that ends at `end` (relative to `base`) into `probe`. kNoTail, with the older-layout
// search to start at the file's first byte, when that probe would begin before the file.
TailOutcome ProbeBefore(Strategy& strategy, int64_t base, int64_t end, Probe& probe, int64_t& at,
                        int64_t& oldLayoutFrom) {
  at = end - kProbeSize;
  if (base + at < 0) {
    oldLayoutFrom = -base;
    return TailOutcome::kNoTail;
  }
  if (strategy.ReadAt(static_cast<int32_t>(at), probe.bytes, kProbeSize) != kProbeSize) {
    return TailOutcome::kReadFailed;
  }
  return TailOutcome::kFound;
}

// Steps back from `from` over the skip marks at the end, then through the tail: the
// table-of-contents pointer, the end mark before it (which holds its own position, so the header
// lies N bytes before it) and the header. Sets located.end past the last skip mark taken.
TailOutcome FollowTail(Strategy& strategy, int64_t base, int64_t from, Located& located,
                       int64_t& oldLayoutFrom) {
  Probe probe;
  int64_t at = 0;
  int64_t n = from;
  located.end = from;
  // Anything not a tail record sends the search to the older layout, from the base on.
  oldLayoutFrom = 0;
  for (;;) {
    const TailOutcome read = ProbeBefore(strategy, base, n, probe, at, oldLayoutFrom);
    if (read != TailOutcome::kFound) return read;
    // A "skip mark" that leads before the file's start is some other record (the last bytes of
    // an older-layout datafile are of any value).
    if (!IsSkipMark(probe.bytes) || base + at - probe.N() < 0) break;
    n = at - probe.N();
    located.end = n;
  }
  if (!IsTocPointer(probe.bytes)) return TailOutcome::kNoTail;
  located.rootPosition = probe.N();
  located.rootLength = probe.L();
  // Without an end mark the last record only looked like a pointer: an older-layout datafile ends
  // in bytes of any value, so its header is looked for as when no tail was found.
  TailOutcome read = ProbeBefore(strategy, base, at, probe, at, oldLayoutFrom);
  if (read != TailOutcome::kFound) return read;
  if (!IsSkipMark(probe.bytes)) return TailOutcome::kNoTail;
  read = ProbeBefore(strategy, base, at + kProbeSize - probe.N(), probe, at, oldLayoutFrom);
  if (read != TailOutcome::kFound) return read;
  if (!IsHeader(probe.bytes)) return TailOutcome::kNoTail;
  located.header = at;
  located.swapped = probe.bytes[0] == 'L';
  return TailOutcome::kFound;
}

// Looks for an older-layout header at every probe position from `from` on, within the first
// kOldLayoutScanLimit bytes after the base. False when none is there or a read failed.
bool FindOlderLayoutHeader(Strategy& strategy, int64_t from, Located& located) {
  Probe probe;
  for (int64_t at = from;; at += kProbeSize) {
    if (strategy.ReadAt(static_cast<int32_t>(at), probe.bytes, kProbeSize) != kProbeSize) return false;
    if (IsOlderLayoutHeader(probe.bytes)) {
      located.header = at;
      located.rootPosition = probe.LittleEndianN();
      located.rootLength = -1;
      located.swapped = probe.bytes[0] == 'L';
      return true;
    }
    if (at + 2 * kProbeSize > kOldLayoutScanLimit) return false;
  }
}

}  // namespace

int32_t LocateData(Strategy& strategy, int32_t end) {
  // Probe positions are relative to the base; 64 bits keep the arithmetic on hostile N values exact.
  const int32_t from = end < 0 ? strategy.Size() : end;
  if (from < 0) return -1;
  Located located;
  int64_t oldLayoutFrom = 0;
  const TailOutcome tail = FollowTail(strategy, strategy.Base(), static_cast<int64_t>(from) - strategy.Base(), located, oldLayoutFrom);
  if (tail == TailOutcome::kReadFailed) return -1;
  if (tail == TailOutcome::kNoTail && !FindOlderLayoutHeader(strategy, oldLayoutFrom, located)) return -1;
  const int32_t result = static_cast<int32_t>(located.end + strategy.Base());
  strategy.SetSwapped(located.swapped);
  if (end >= 0) {
    strategy.SetBase(static_cast<int32_t>(strategy.Base() + located.header));
    strategy.SetRoot(located.rootPosition, located.rootLength);
  }
  return result;
}

}  // namespace lodex
