#pragma once

#include <vector>

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// The rows of the subviews of one subview property laid out flat: one row per subview row, showing
// the base row's other properties around the subview's properties (those of the subview in base row
// 0, in place of the subview property). With outer, a base row whose subview is empty still gives one
// row, with type defaults for the subview's properties. Which rows there are is fixed when the view is
// made; their cells are read from the base at every access, and rows or properties that are no longer
// there read as type defaults. Read-only.
class FlattenViewer : public CustomViewer {
 public:
  FlattenViewer(const View& base, const Property& subview, bool outer);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override { return static_cast<int>(rows_.size()); }
  bool ReadCell(int row, int col, Bytes& out) override;

 private:
  struct RowPair {
    int baseRow;
    int subRow;  // -1: an outer row without a subview row
  };

  // The subview in base row `row` (an empty view when there is none). The last two subviews read are
  // kept alive, so that a value borrowed from one stays valid as long as the sequence promises.
  const View& SubviewAt(int row);

  View base_;
  Property subview_;
  SourcedLayout layout_;
  std::vector<RowPair> rows_;
  TakingTurns<View> lastSubviews_;
};

}  // namespace lodex
