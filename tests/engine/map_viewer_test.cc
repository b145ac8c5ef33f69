// Map views: the rows of a view picked through a view of row numbers.
#include "engine/query/composite/map_viewer.h"

#include <gtest/gtest.h>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

const Property kX('I', "x");
const Property kRow('I', "row");

View FiveRows() { return MakeView({kX}, {{"0"}, {"10"}, {"20"}, {"30"}, {"40"}}); }

TEST(Map, shows_the_base_rows_the_map_names_and_defaults_for_numbers_outside_it) {
  View base = FiveRows();
  // Numbers 9 and -1 fall outside the five rows and read as the default 0; 4 appears twice and
  // shows row 4 twice.
  View map = MakeView({kRow}, {{"4"}, {"0"}, {"4"}, {"9"}, {"-1"}});
  View mapped = base.Map(map);
  EXPECT_EQ(Layout(mapped), "x:I");
  EXPECT_EQ(ColumnText(mapped, kX), "40 0 40 0 0");
  base.RemoveRows(3, 2);
  // The map reads the base live: with three rows left, 4 is out of range as well.
  EXPECT_EQ(ColumnText(mapped, kX), "0 0 0 0 0");
}

TEST(Map, writes_reach_the_named_base_row_only) {
  View base = FiveRows();
  View map = MakeView({kRow}, {{"2"}, {"7"}});
  View mapped = base.Map(map);
  CellRef(mapped.RowAt(0).AsCursor(), kX).SetInt(-1);
  CellRef(mapped.RowAt(1).AsCursor(), kX).SetInt(-2);
  EXPECT_TRUE(mapped.InsertRows(0, Row().AsRowRef(), 1));
  // Only base row 2 changed; -2 went to number 7, which names no row, and the insert reported true
  // but left the size at 2.
  EXPECT_EQ(ColumnText(base, kX), "0 10 -1 30 40");
  EXPECT_EQ(mapped.Size(), 2);
}

TEST(Map, a_map_without_properties_names_no_rows) {
  View map;
  map.SetSize(2);
  // With no row column, both map rows read the default.
  EXPECT_EQ(ColumnText(FiveRows().Map(map), kX), "0 0");
}

}  // namespace
}  // namespace lodex
