// Concatenated views: the rows of one view followed by those of another.
#include "engine/query/composite/concat_viewer.h"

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
const Property kName('S', "name");
const Property kC('I', "c");

// kC, which only the second view has, is not in the result, and the second view's row shows 0 for
// kA. Rows appended to a source after Concat appear in the result: 2 + 1 rows grow to 2 + 2 = 4.
TEST(Concat, has_the_first_view_properties_and_defaults_where_the_second_lacks_them) {
  View first = MakeView({kA, kName}, {{"1", "one"}, {"2", "two"}});
  View second = MakeView({kName, kC}, {{"three", "3"}});
  View both = first.Concat(second);
  EXPECT_EQ(Layout(both), "a:I name:S");
  EXPECT_EQ(ColumnText(both, kA), "1 2 0");
  EXPECT_EQ(ColumnText(both, kName), "one two three");
  second.AppendRow(second.RowAt(0));
  EXPECT_EQ(both.Size(), 4);
}

// Row 0 of the result lies in the first view and row 1 in the second. The kA write on row 1 is
// dropped without adding the column to the second view. The accepted insert adds no row: both
// sources keep one row each, so kA reads "1 0".
TEST(Concat, writes_reach_the_view_holding_the_row_unless_it_lacks_the_property) {
  View first = MakeView({kA, kName}, {{"1", "one"}});
  View second = MakeView({kName}, {{"two"}});
  View both = first.Concat(second);
  CellRef(both.RowAt(0).AsCursor(), kName).SetString("ONE");
  CellRef(both.RowAt(1).AsCursor(), kName).SetString("TWO");
  CellRef(both.RowAt(1).AsCursor(), kA).SetInt(2);
  EXPECT_TRUE(both.InsertRows(0, Row().AsRowRef(), 1));
  EXPECT_EQ(ColumnText(first, kName), "ONE");
  EXPECT_EQ(ColumnText(second, kName), "TWO");
  EXPECT_EQ(Layout(second), "name:S");
  EXPECT_EQ(ColumnText(both, kA), "1 0");
}

}  // namespace
}  // namespace lodex
