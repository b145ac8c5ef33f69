// Canonical text of a view's rows, subviews included, so that tests can
// compare whole storages with one string comparison.
#pragma once

#include <cstdio>
#include <string>

#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex::testing_support {

inline std::string DumpValue(const CellRef& cell);

// Every row of `view`, every column in column order: "name=value" pairs.
inline std::string Dump(const View& view) {
  std::string out = "[";
  for (int r = 0; r < view.Size(); ++r) {
    out += "(";
    for (int c = 0; c < view.PropertyCount(); ++c) {
      Property prop = view.PropertyAt(c);
      out += prop.Name() + "=" + DumpValue(CellRef(view.RowAt(r).AsCursor(), prop)) + ";";
    }
    out += ")";
  }
  return out + "]";
}

inline std::string DumpValue(const CellRef& cell) {
  char text[64];
  switch (cell.PropertyOf().Type()) {
    case 'I':
      return std::to_string(cell.GetInt());
    case 'L':
      return std::to_string(cell.GetLong());
    case 'F':
      std::snprintf(text, sizeof text, "%.9g", cell.GetFloat());
      return text;
    case 'D':
      std::snprintf(text, sizeof text, "%.17g", cell.GetDouble());
      return text;
    case 'S':
      return std::string("'") + cell.GetString() + "'";
    case 'V':
      return Dump(cell.GetView());
    default: {
      Bytes bytes = cell.GetBytes();
      std::string hex = "<";
      for (int i = 0; i < bytes.Size(); ++i) {
        std::snprintf(text, sizeof text, "%02x", bytes.Contents()[i]);
        hex += text;
      }
      return hex + ">";
    }
  }
}

}  // namespace lodex::testing_support
