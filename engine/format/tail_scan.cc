#include "engine/format/tail_scan.h"

#include <algorithm>

#include "engine/format/datafile_layout.h"

namespace lodex {
namespace {

// The file is scanned backwards in windows of this size; neighbouring windows overlap by one tail
// less a byte so that no tail is missed at a window's edge.
constexpr int64_t kWindow = 1 << 16;

// Reads length bytes at the absolute offset `at`; false when fewer arrive.
bool ReadAbsolute(Strategy& strategy, int64_t at, uint8_t* buffer, int32_t length) {
  return strategy.ReadAt(static_cast<int32_t>(at - strategy.Base()), buffer, length) == length;
}

// The end mark (80 00 00 00 and N > 0) at `tail`, the table-of-contents pointer after it.
bool IsTail(const uint8_t* tail) {
  const TailFields mark = DecodeTail(tail);
  return mark.lead == 0x80 && mark.l == 0 && mark.n > 0 && IsTocPointer(tail + kRecordSize);
}

// True when the tail at absolute offset `tail` leads to a header that has not recorded a later end
// than this tail's. An older-layout header records no end: only commits that append (extend mode)
// leave one in front of tails, and they never reuse space.
bool LeadsToTrustedHeader(Strategy& strategy, int64_t tail, int32_t distance) {
  const int64_t header = tail - distance;
  Record bytes;
  if (header < 0 || !ReadAbsolute(strategy, header, bytes.data(), kRecordSize)) return false;
  return IsHeader(bytes.data()) && (IsOlderLayoutHeader(bytes.data()) ||
                                    HeaderLength(bytes.data()) <= tail + kTailSize - header);
}

}  // namespace

std::vector<int32_t> FindTailEnds(Strategy& strategy) {
  std::vector<int32_t> ends;
  std::vector<uint8_t> window;
  for (int64_t high = strategy.Size(); high >= kTailSize;) {
    const int64_t low = std::max<int64_t>(0, high - kWindow);
    window.resize(high - low);
    if (!ReadAbsolute(strategy, low, window.data(), static_cast<int32_t>(window.size()))) break;
    for (int64_t at = high - kTailSize; at >= low; --at) {
      const uint8_t* tail = window.data() + (at - low);
      if (IsTail(tail) && LeadsToTrustedHeader(strategy, at, DecodeTail(tail).n)) {
        ends.push_back(static_cast<int32_t>(at + kTailSize));
      }
    }
    if (low == 0) break;
    high = low + kTailSize - 1;
  }
  return ends;
}

}  // namespace lodex
