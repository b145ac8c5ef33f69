#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// Every step-th row of a base view from `first` up to `limit` (the base's current end when limit is
// negative). With a negative step row 0 is the last of those rows and the view walks them backwards.
// Cells read and write the base; with step 1 rows can be inserted and removed, and a fixed limit
// follows them so that the range keeps covering the same base rows. Rows that the base does not have
// (a limit past its end, or a base that shrank) read as type defaults.
class RangeViewer : public CustomViewer {
 public:
  // REQUIRES: step != 0.
  RangeViewer(const View& base, int first, int limit, int step);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override;
  bool ReadCell(int row, int col, Bytes& out) override;
  bool WriteCell(int row, int col, const Bytes& value) override;
  bool InsertRowsAt(int position, const Cursor& cursor, int count) override;
  bool RemoveRowsAt(int position, int count) override;

 private:
  // The base row shown at `row`.
  long long BaseRow(int row);

  View base_;
  SourcedLayout layout_;
  int first_;
  int limit_;
  int step_;
};

}  // namespace lodex
