#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// Every row of a base view paired with every row of another, base-major: base row 0 with each row of
// the other in turn, then base row 1, and so on. The base's properties come first, then those of the
// other's properties the base lacks (a name in both shows the base's values). Read-only.
class ProductViewer : public CustomViewer {
 public:
  ProductViewer(const View& base, const View& other);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override;
  bool ReadCell(int row, int col, Bytes& out) override;

 private:
  View base_;
  View other_;
  SourcedLayout layout_;
};

}  // namespace lodex
