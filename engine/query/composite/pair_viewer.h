#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// Two views side by side, row by row: the base's properties, then those of the other's properties the
// base lacks, with as many rows as the base has (rows the other lacks read as type defaults). Cells
// can be written; a row inserted or removed goes into both views at the same position, each view
// taking the values of its own properties.
class PairViewer : public CustomViewer {
 public:
  PairViewer(const View& base, const View& other);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override { return base_.Size(); }
  bool ReadCell(int row, int col, Bytes& out) override;
  bool WriteCell(int row, int col, const Bytes& value) override;
  bool InsertRowsAt(int position, const Cursor& cursor, int count) override;
  bool RemoveRowsAt(int position, int count) override;

 private:
  // The view column `col` is read from.
  View& SourceOf(int col) { return layout_.SourceOf(col) == 0 ? base_ : other_; }

  View base_;
  View other_;
  SourcedLayout layout_;
};

}  // namespace lodex
