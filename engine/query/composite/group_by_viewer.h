#pragma once

#include <vector>

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// One row per distinct key of a base view, in key order: the key properties, then a result property.
// A subview result ('V') holds the group's rows in sorted order without the key properties; a count
// result ('I') holds the number of rows in the group; a result of any other type reads as its
// default. Keys compare by the type ordering, texts without regard to case. The rows are read from a
// view of the base sorted on the keys, which follows the base; where the groups lie in it is fixed
// when the view is made. Read-only.
class GroupByViewer : public CustomViewer {
 public:
  GroupByViewer(const View& base, const View& keys, const Property& result);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override { return static_cast<int>(starts_.size()) - 1; }
  bool ReadCell(int row, int col, Bytes& out) override;

 private:
  // Appends to starts_, in ascending order, every row r of [lo, hi) of the sorted keys `sortedKeys`
  // whose key differs from that of row r - 1. A stretch whose first and last rows have equal keys
  // holds no change of key and costs one comparison.
  void ScanTransitions(Sequence& sortedKeys, int lo, int hi);
  // The group's rows without the keys, kept alive in one of two scratch views that take turns.
  bool ReadGroup(int group, Bytes& out);

  View sorted_;
  View keys_;
  SourcedLayout layout_;
  // The first sorted row of each group, then the sorted view's row count.
  std::vector<int> starts_;
  TakingTurns<View> lastGroups_;
};

}  // namespace lodex
