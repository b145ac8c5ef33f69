// Small views written as tables of texts, and a view's column read back as one text, for the tests of
// composite views.
#pragma once

#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/literal_rows.h"
#include "tests/engine/view_dump.h"

namespace lodex::testing_support {

// A view with the properties `props` and one row per entry of `rows`, whose texts are the values in
// property order: numbers for I columns, the text itself for S columns.
inline View MakeView(const std::vector<Property>& props,
                     const std::vector<std::vector<std::string>>& rows) {
  View view = Properties(props);
  for (const auto& values : rows) view.AppendRow(LiteralRow(props, values).AsRowRef());
  return view;
}

// The values of one column, in row order, separated by spaces (texts without quotes).
inline std::string ColumnText(const View& view, const Property& prop) {
  std::string out;
  for (int r = 0; r < view.Size(); ++r) {
    if (r > 0) out += ' ';
    const CellRef cell(view.RowAt(r).AsCursor(), prop);
    out += prop.Type() == 'S' ? std::string(cell.GetString()) : DumpValue(cell);
  }
  return out;
}

// The names of a view's properties with their types, e.g. "a:I b:S".
inline std::string Layout(const View& view) {
  std::string out;
  for (int c = 0; c < view.PropertyCount(); ++c) {
    if (c > 0) out += ' ';
    out += view.PropertyAt(c).Name() + ":" + view.PropertyAt(c).Type();
  }
  return out;
}

}  // namespace lodex::testing_support
