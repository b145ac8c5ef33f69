// Rows with a recognisable content for commit tests.
#pragma once

#include <string>

#include "engine/db/row.h"
#include "engine/db/view.h"

namespace lodex::testing_support {

// Appends `count` rows to `view` whose x is seed + i * 1000 and text is "row" + i.
inline void FillNumberedRows(View view, int count, int seed) {
  const Property x('I', "x");
  const Property text('S', "text");
  for (int i = 0; i < count; ++i) {
    Row row;
    row[x].SetInt(seed + i * 1000);
    row[text].SetString("row" + std::to_string(i));
    view.AppendRow(row.AsRowRef());
  }
}

}  // namespace lodex::testing_support
