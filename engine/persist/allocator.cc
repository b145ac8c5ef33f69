/*
 * Tracks free byte ranges as a flat, sorted vector of start/end pairs, bracketed by the empty pair
 * (0, 0) and an open-ended last pair whose start is the used limit. Allocate takes bytes from the
 * first range that fits. MarkUsed and MarkFree find the affected pairs by binary search and split,
 * trim, merge or erase them. Whenever a range is inserted, BoundSize checks the length and lets
 * DropSmallGaps discard small gaps. A failed allocation sets a sticky flag that makes UsedLimit
 * report -1.
 */
#include "engine/persist/allocator.h"

#include <algorithm>

namespace lodex {

namespace {

// BoundSize trims the list until it holds fewer than 5000 ints, trying gap thresholds from
// UsedLimit() >> 12 up to UsedLimit() >> 6.
constexpr int kDropGoal = 5000;
constexpr int kDropMaxShift = 12;
constexpr int kDropMinShift = 6;

}  // namespace

Allocator::Allocator() : ints_{0, 0, 1, kOpenEnd} {}

int32_t Allocator::FirstFit(int32_t length) const {
  if (length <= 0) return 0;
  const size_t last = ints_.size() - 2;
  for (size_t i = 2; i <= last; i += 2) {
    if (int64_t{ints_[i + 1]} - ints_[i] < length) continue;
    // Bytes taken from the open range must stay below kOpenEnd: with a last pair (100, kOpenEnd),
    // a length of kOpenEnd - 100 does not fit.
    if (i == last && int64_t{ints_[i]} + length >= kOpenEnd) return 0;
    return ints_[i];
  }
  return 0;
}

int32_t Allocator::TightestFitEnd(int32_t length) const {
  if (length <= 0) return 0;
  int64_t tightest = 0;
  int32_t end = 0;
  for (size_t i = 2; i + 2 < ints_.size(); i += 2) {
    const int64_t gap = int64_t{ints_[i + 1]} - ints_[i];
    // The open range is skipped, and on equal gaps the first one found is kept. With gaps (10, 30)
    // and (50, 58), a length of 8 gives 58 - 8 = 50.
    if (gap < length || (tightest > 0 && gap >= tightest)) continue;
    tightest = gap;
    end = ints_[i + 1];
  }
  return tightest > 0 ? end - length : 0;
}

int32_t Allocator::Allocate(int32_t length) {
  if (length <= 0) return 0;
  size_t last = ints_.size() - 2;
  for (size_t i = 2; i <= last; i += 2) {
    int64_t start = ints_[i];
    int64_t end = ints_[i + 1];
    if (end - start < length) continue;
    if (i == last && start + length >= kOpenEnd) break;
    ints_[i] = static_cast<int32_t>(start + length);
    // A middle range that is used up exactly is erased; the last one never is, so the open end
    // remains.
    if (i != last && ints_[i] == ints_[i + 1]) {
      ints_.erase(ints_.begin() + i, ints_.begin() + i + 2);
    }
    return static_cast<int32_t>(start);
  }
  overflowed_ = true;
  return 0;
}

size_t Allocator::FirstPairEndingAtOrAfter(int64_t position) const {
  size_t lo = 0;
  size_t hi = ints_.size() / 2;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // Ends rise with the index because the ranges are sorted and disjoint; the result is
    // ints_.size() when no end reaches position.
    if (ints_[2 * mid + 1] < position) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return 2 * lo;
}

void Allocator::MarkUsed(int32_t position, int32_t length) {
  int64_t p = std::max<int64_t>(position, 1);
  // The open end stays free, so the last range always survives.
  int64_t e = std::min<int64_t>(int64_t{position} + length, kOpenEnd - 1);
  if (e <= p) return;
  size_t last = ints_.size() - 2;
  // Pairs that end exactly at p do not overlap [p, e): skip them.
  size_t i = FirstPairEndingAtOrAfter(p + 1);
  while (i <= last && ints_[i] < e) {
    int32_t start = ints_[i];
    int32_t end = ints_[i + 1];
    // The range strictly contains [p, e): (10, 50) with [20, 30) becomes (10, 20) and (30, 50).
    if (start < p && end > e) {
      ints_.insert(ints_.begin() + i + 1,
                   {static_cast<int32_t>(p), static_cast<int32_t>(e)});
      BoundSize();
      return;
    }
    if (start < p) {
      ints_[i + 1] = static_cast<int32_t>(p);
      i += 2;
    } else if (end > e) {
      ints_[i] = static_cast<int32_t>(e);
      return;
    } else {
      ints_.erase(ints_.begin() + i, ints_.begin() + i + 2);
      --last;
      --last;
    }
  }
}

void Allocator::MarkFree(int32_t position, int32_t length) {
  int64_t p = std::max<int64_t>(position, 1);
  int64_t e = std::min<int64_t>(int64_t{position} + length, kOpenEnd);
  if (e <= p) return;
  size_t first = FirstPairEndingAtOrAfter(p);
  size_t stop = first;
  while (stop < ints_.size() && ints_[stop] <= e) stop += 2;
  if (stop == first) {
    ints_.insert(ints_.begin() + first,
                 {static_cast<int32_t>(p), static_cast<int32_t>(e)});
    BoundSize();
    return;
  }
  int32_t start = static_cast<int32_t>(std::min<int64_t>(ints_[first], p));
  int32_t end = static_cast<int32_t>(std::max<int64_t>(ints_[stop - 1], e));
  ints_.erase(ints_.begin() + first + 2, ints_.begin() + stop);
  ints_[first] = start;
  ints_[first + 1] = end;
}

bool Allocator::IsFree(int32_t position, int32_t length) const {
  const int64_t end = int64_t{position} + length;
  if (position < 1 || length <= 0 || end >= kOpenEnd) return false;
  const size_t i = FirstPairEndingAtOrAfter(end);
  return i < ints_.size() && ints_[i] <= position;
}

int32_t Allocator::UsedLimit() const {
  return overflowed_ ? -1 : ints_[ints_.size() - 2];
}

int Allocator::CountFree(int64_t& bytes) const {
  bytes = 0;
  for (size_t i = 2; i + 2 < ints_.size(); i += 2) bytes += ints_[i + 1] - ints_[i];
  return static_cast<int>(ints_.size() / 2) - 2;
}

void Allocator::DropSmallGaps(int goal, int maxShift, int minShift) {
  int32_t limit = ints_[ints_.size() - 2];
  for (int shift = maxShift; shift >= minShift; --shift) {
    if (static_cast<int>(ints_.size()) < goal) return;
    int32_t threshold = limit >> shift;
    if (threshold == 0) continue;
    std::vector<int32_t> kept{ints_[0], ints_[1]};
    kept.reserve(ints_.size());
    for (size_t i = 2; i + 2 < ints_.size(); i += 2) {
      if (ints_[i + 1] - ints_[i] > threshold) {
        kept.push_back(ints_[i]);
        kept.push_back(ints_[i + 1]);
      }
    }
    kept.push_back(ints_[ints_.size() - 2]);
    kept.push_back(ints_.back());
    ints_ = std::move(kept);
  }
}

void Allocator::BoundSize() {
  if (static_cast<int>(ints_.size()) > kMaxInts) {
    DropSmallGaps(kDropGoal, kDropMaxShift, kDropMinShift);
  }
}

}  // namespace lodex
