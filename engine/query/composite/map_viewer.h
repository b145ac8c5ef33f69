#pragma once

#include "engine/query/composite/custom_viewer.h"
#include "engine/query/composite/sourced_layout.h"

namespace lodex {

// The rows of a base view picked through a map view: row r shows the base row whose number the map
// view holds in row r of its first property. Cells can be written; rows cannot be inserted or removed.
// A number outside the base's rows reads as type defaults and takes no writes.
class MapViewer : public CustomViewer {
 public:
  MapViewer(const View& base, const View& map);

  View ColumnLayout() override { return layout_.Columns(); }
  int CountRows() override { return map_.Size(); }
  bool ReadCell(int row, int col, Bytes& out) override;
  bool WriteCell(int row, int col, const Bytes& value) override;

 private:
  // The base row named by map row `row`; -1 when the map has no property.
  int BaseRow(int row) const;

  View base_;
  View map_;
  SourcedLayout layout_;
};

}  // namespace lodex
