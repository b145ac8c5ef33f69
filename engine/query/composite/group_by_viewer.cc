/*
 * Groups a base view by key. The constructor sorts the base on the keys and records in starts_
 * where each run of equal keys begins, finding the changes by halving. ReadCell reads key columns
 * from a group's first sorted row and derives the result from the group's bounds.
 */
#include "engine/query/composite/group_by_viewer.h"

namespace lodex {

namespace {

constexpr int kSortedSource = 0;
constexpr int kResultSource = 1;

// Stretches shorter than this are scanned row by row instead of being halved.
constexpr int kLinearScan = 5;

bool SameKey(Sequence& keys, int a, int b) { return keys.Compare(a, Cursor{&keys, b}) == 0; }

}  // namespace

View View::GroupBy(const View& keys, const Property& subview) const {
  return View(std::make_unique<GroupByViewer>(*this, keys, subview));
}

View View::CountBy(const View& keys, const Property& count) const {
  return View(std::make_unique<GroupByViewer>(*this, keys, count));
}

GroupByViewer::GroupByViewer(const View& base, const View& keys, const Property& result)
    : sorted_(base.SortBy(keys)), keys_(keys) {
  layout_.AddAll(keys, kSortedSource);
  layout_.Add(result, kResultSource, result);
  const int rows = sorted_.Size();
  if (rows > 0) {
    starts_.push_back(0);
    const View sortedKeys = sorted_.Project(keys);
    ScanTransitions(*sortedKeys.GetSequence(), 1, rows);
  }
  // The closing entry makes starts_[g + 1] the end of every group, the last included; with no rows
  // starts_ is {0} and there are no groups.
  starts_.push_back(rows);
}

void GroupByViewer::ScanTransitions(Sequence& sortedKeys, int lo, int hi) {
  // The keys are sorted, so if row lo - 1 equals row hi - 1, every row between them does too. Keys
  // a,a,b,b,b: [1,5) compares rows 0 and 4, finds them different, and being shorter than 5 is
  // scanned row by row, adding row 2.
  if (lo == hi || SameKey(sortedKeys, lo - 1, hi - 1)) return;
  if (hi - lo == 1) {
    starts_.push_back(lo);
  } else if (hi - lo < kLinearScan) {
    for (int r = lo; r < hi; ++r) {
      if (!SameKey(sortedKeys, r, r - 1)) starts_.push_back(r);
    }
  } else {
    const int mid = lo + (hi - lo) / 2;
    ScanTransitions(sortedKeys, lo, mid);
    ScanTransitions(sortedKeys, mid, hi);
  }
}

bool GroupByViewer::ReadCell(int row, int col, Bytes& out) {
  if (row < 0 || row >= CountRows()) return false;
  if (layout_.SourceOf(col) == kSortedSource) return layout_.Read(sorted_, starts_[row], col, out);
  switch (layout_.Columns().PropertyAt(col).Type()) {
    case 'I': {
      // With starts_ {0, 2, 5}, group 1 counts 5 - 2 = 3 rows.
      const int32_t count = starts_[row + 1] - starts_[row];
      out = Bytes(&count, sizeof count, true);
      return true;
    }
    case 'V':
      return ReadGroup(row, out);
    default:
      return false;
  }
}

bool GroupByViewer::ReadGroup(int group, Bytes& out) {
  View& rows = lastGroups_.Next();
  rows = sorted_.Range(starts_[group], starts_[group + 1], 1)->ProjectExcept(keys_);
  Sequence* sequence = rows.GetSequence();
  out = Bytes(&sequence, sizeof sequence, true);
  return true;
}

}  // namespace lodex
