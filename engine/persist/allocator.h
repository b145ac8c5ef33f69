// The free-space map of a datafile: which byte ranges a commit may write
// without touching a column that the current version still uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lodex {

// A sorted list of free ranges [start, end). The first range is always the
// empty (0, 0), so position 0 is never handed out; the last range is
// (UsedLimit(), kOpenEnd): everything from the used limit on is free. A fresh
// allocator holds everything from position 1 on as free.
class Allocator {
 public:
  static constexpr int32_t kOpenEnd = INT32_MAX;
  // Free lists longer than this many ints lose their smallest gaps.
  static constexpr int kMaxInts = 7500;

  Allocator();

  // First fit: returns the start of the first free range (the open end
  // included) that holds `length` bytes and takes those bytes out of it.
  // Returns 0 when nothing fits, which only happens when the datafile would
  // pass 2^31 - 1 bytes; UsedLimit() is then negative.
  [[nodiscard]] int32_t Allocate(int32_t length);

  // Where Allocate(length) would place `length` bytes, taking nothing; 0 when nothing fits.
  [[nodiscard]] int32_t FirstFit(int32_t length) const;

  // Where the tightest gap below the used limit that holds `length` bytes ends, less `length`: a
  // place that leaves the bytes at the gap's start free; 0 when no such gap holds them. Takes nothing.
  [[nodiscard]] int32_t TightestFitEnd(int32_t length) const;
  // Takes [position, position + length) out of the free ranges, wherever it
  // overlaps them. Position 0 and the bytes below it are never free anyway.
  void MarkUsed(int32_t position, int32_t length);

  // Adds [position, position + length) to the free ranges, merging it with
  // every range it touches or overlaps. Position 0 stays used.
  void MarkFree(int32_t position, int32_t length);

  // True when [position, position + length) lies in one free range below the open end's limit.
  [[nodiscard]] bool IsFree(int32_t position, int32_t length) const;

  // One past the last used byte, or -1 once an allocation would have passed
  // 2^31 - 1 bytes.
  [[nodiscard]] int32_t UsedLimit() const;

  // Returns the number of free gaps below the used limit and sets `bytes` to
  // their total length.
  int CountFree(int64_t& bytes) const;

  // Forgets gaps (they become used) until fewer than `goal` ints remain: for
  // shift = maxShift down to minShift every gap no longer than
  // UsedLimit() >> shift is dropped. The bytes of dropped gaps are lost for
  // reuse until the datafile is reopened.
  void DropSmallGaps(int goal, int maxShift, int minShift);

  // The free list as (start, end) pairs, first and last pair included.
  const std::vector<int32_t>& Ints() const { return ints_; }

 private:
  // Index of the first pair whose end is >= position (never the first pair
  // for position >= 1).
  std::size_t FirstPairEndingAtOrAfter(int64_t position) const;
  void BoundSize();

  std::vector<int32_t> ints_;
  bool overflowed_ = false;
};

}  // namespace lodex
