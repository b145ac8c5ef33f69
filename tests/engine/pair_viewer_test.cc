// Pair views: two views side by side, row by row.
#include "engine/query/composite/pair_viewer.h"

#include <gtest/gtest.h>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

const Property kA('I', "a");
const Property kB('S', "b");

TEST(Pair, shows_the_other_properties_after_the_base_ones) {
  View base = MakeView({kA}, {{"1"}, {"2"}, {"3"}});
  View other = MakeView({kB, kA}, {{"x", "-1"}, {"y", "-2"}});
  View pair = base.Pair(other);
  EXPECT_EQ(Layout(pair), "a:I b:S");
  EXPECT_EQ(ColumnText(pair, kA), "1 2 3");
  // The other view has fewer rows: the last one reads defaults.
  EXPECT_EQ(ColumnText(pair, kB), "x y ");
}

TEST(Pair, rows_inserted_and_removed_reach_both_views) {
  View base = MakeView({kA}, {{"1"}, {"2"}});
  View other = MakeView({kB}, {{"x"}, {"y"}});
  View pair = base.Pair(other);
  Row row;
  row[kA].SetInt(7);
  row[kB].SetString("new");
  ASSERT_TRUE(pair.InsertRows(1, row.AsRowRef(), 2));
  EXPECT_EQ(ColumnText(base, kA), "1 7 7 2");
  EXPECT_EQ(ColumnText(other, kB), "x new new y");
  // Each view keeps its own properties.
  EXPECT_EQ(Layout(base), "a:I");
  EXPECT_EQ(Layout(other), "b:S");
  // A copy of one of the pair's own rows, inserted before it.
  ASSERT_TRUE(pair.InsertRows(0, pair.RowAt(3), 1));
  EXPECT_EQ(ColumnText(pair, kB), "y x new new y");
  pair.RemoveRows(0, 3);
  EXPECT_EQ(ColumnText(base, kA), "7 2");
  EXPECT_EQ(ColumnText(other, kB), "new y");
}

TEST(Pair, cells_are_written_into_the_view_that_has_them) {
  View base = MakeView({kA}, {{"1"}, {"2"}});
  View other = MakeView({kB}, {{"x"}});
  View pair = base.Pair(other);
  CellRef(pair.RowAt(0).AsCursor(), kB).SetString("changed");
  CellRef(pair.RowAt(1).AsCursor(), kA).SetInt(5);
  CellRef(pair.RowAt(1).AsCursor(), kB).SetString("missing row");
  EXPECT_EQ(ColumnText(base, kA), "1 5");
  EXPECT_EQ(ColumnText(other, kB), "changed");
}

}  // namespace
}  // namespace lodex
