// Rows written as literal texts, and views read back as texts row by row, for
// the tests of views whose columns hold integers and texts.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex::testing_support {

// Stores `text` in the cell: parsed as a number for an integer property.
inline void SetLiteral(const CellRef& cell, const std::string& text) {
  if (cell.PropertyOf().Type() == 'I') {
    cell.SetInt(std::atoi(text.c_str()));
  } else {
    cell.SetString(text);
  }
}

// A row holding value i of `values` for property i of `props`.
inline Row LiteralRow(const std::vector<Property>& props, const std::vector<std::string>& values) {
  Row row;
  for (size_t i = 0; i < props.size(); ++i) SetLiteral(row[props[i]], values[i]);
  return row;
}

// A view without rows whose columns are `props`: a property list.
inline View Properties(const std::vector<Property>& props) {
  View view;
  for (const Property& prop : props) view.AddProperty(prop);
  return view;
}

// The text of one cell: an integer in decimal, a text as it is.
inline std::string CellText(const View& view, int row, int col) {
  CellRef cell(view.RowAt(row).AsCursor(), view.PropertyAt(col));
  return cell.PropertyOf().Type() == 'I' ? std::to_string(cell.GetInt()) : cell.GetString();
}

// Every row of `view` as its cells joined by "/", columns in view order.
inline std::vector<std::string> RowTexts(const View& view) {
  std::vector<std::string> rows;
  for (int r = 0; r < view.Size(); ++r) {
    std::string text;
    for (int c = 0; c < view.PropertyCount(); ++c) text += (c > 0 ? "/" : "") + CellText(view, r, c);
    rows.push_back(text);
  }
  return rows;
}

}  // namespace lodex::testing_support
