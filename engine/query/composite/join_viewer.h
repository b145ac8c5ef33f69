#pragma once

#include <vector>

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// The rows of a left view joined on key properties with the rows of a right view: each left row, in
// key order, followed by its matching right rows in key order; with outer, a left row without a match
// still gives one row, with type defaults for the right view's properties. Shows the left view's
// properties, then those of the right view's properties the left view lacks. Which rows pair up is
// fixed when the view is made (one merge pass over both views sorted on the keys); the cells are read
// from the views at every access, and rows no longer there read as type defaults. Read-only.
class JoinViewer : public CustomViewer {
 public:
  JoinViewer(const View& left, const View& keys, const View& right, bool outer);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override { return static_cast<int>(rows_.size()); }
  bool ReadCell(int row, int col, Bytes& out) override;

 private:
  struct RowPair {
    int left;   // a row of the left view
    int right;  // a row of the sorted right view; -1: an outer row without a match
  };

  // The merge pass over the left and right key columns, both in key order.
  void Merge(const View& leftKeys, const View& rightKeys, bool outer);

  View left_;
  View right_;  // the right view sorted on the keys
  SourcedLayout layout_;
  std::vector<RowPair> rows_;
};

}  // namespace lodex
