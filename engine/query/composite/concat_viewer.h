#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// The rows of a base view followed by the rows of another, with the base's properties only; a
// property the other view lacks reads as its type default in the other's rows and takes no writes
// there. Cells can be written; rows cannot be inserted or removed.
class ConcatViewer : public CustomViewer {
 public:
  ConcatViewer(const View& base, const View& other);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override;
  bool ReadCell(int row, int col, Bytes& out) override;
  bool WriteCell(int row, int col, const Bytes& value) override;

 private:
  View base_;
  View other_;
  SourcedLayout layout_;
};

}  // namespace lodex
