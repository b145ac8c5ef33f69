/*
 * Shows base rows chosen through a map view. Each row r reads a 32-bit integer from row r of the
 * map's first property and uses it as the base row, so reads and writes both go through BaseRow
 * and then the layout.
 */
#include "engine/query/composite/map_viewer.h"

#include <cstring>

namespace lodex {

View View::Map(const View& map) const { return View(std::make_unique<MapViewer>(*this, map)); }

MapViewer::MapViewer(const View& base, const View& map) : base_(base), map_(map) {
  layout_.AddAll(base, 0);
}

int MapViewer::BaseRow(int row) const {
  Bytes number;
  if (map_.PropertyCount() == 0 || !ReadSourceCell(map_, row, map_.PropertyAt(0), 'I', number)) {
    return -1;
  }
  int32_t baseRow = 0;
  // memcpy copies the integer out without assuming the contents are aligned for int32_t.
  std::memcpy(&baseRow, number.Contents(), sizeof baseRow);
  return baseRow;
}

bool MapViewer::ReadCell(int row, int col, Bytes& out) {
  return layout_.Read(base_, BaseRow(row), col, out);
}

bool MapViewer::WriteCell(int row, int col, const Bytes& value) {
  return layout_.Write(base_, BaseRow(row), col, value);
}

}  // namespace lodex
