// Views of (k:I, v:S) rows for the tests of remapping views, and a plain
// model to compare them with.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex::testing_support {

inline const Property kKey('I', "k");
inline const Property kValue('S', "v");

// A row with key k and value v.
inline Row KeyRow(int k, const std::string& v) {
  Row row;
  row[kKey].SetInt(k);
  row[kValue].SetString(v);
  return row;
}

// A row holding only the key.
inline Row KeyOnly(int k) {
  Row row;
  row[kKey].SetInt(k);
  return row;
}

// A (k, v) view, empty or holding the given rows.
inline View KeyValues(const std::vector<std::pair<int, std::string>>& rows = {}) {
  View view;
  view.AddProperty(kKey);
  view.AddProperty(kValue);
  for (const auto& [k, v] : rows) view.AppendRow(KeyRow(k, v).AsRowRef());
  return view;
}

inline int KeyAt(const View& view, int row) { return CellRef(view.RowAt(row).AsCursor(), kKey).GetInt(); }

inline std::string ValueAt(const View& view, int row) {
  return CellRef(view.RowAt(row).AsCursor(), kValue).GetString();
}

// The view's rows as (k, v) pairs.
inline std::vector<std::pair<int, std::string>> PairsOf(const View& view) {
  std::vector<std::pair<int, std::string>> out;
  for (int r = 0; r < view.Size(); ++r) out.emplace_back(KeyAt(view, r), ValueAt(view, r));
  return out;
}

}  // namespace lodex::testing_support
