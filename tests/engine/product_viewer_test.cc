// Product views: every row of one view with every row of another.
#include "engine/query/composite/product_viewer.h"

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
const Property kShared('I', "shared");

// The base has 2 rows and the other has 3, so the product has 2 × 3 = 6 rows. Product row r pairs
// base row r / 3 with other row r % 3; for example, row 4 is base "2" with other "y". The layout
// lists the base's columns first, then the other's columns that the base does not already have.
TEST(Product, pairs_each_base_row_with_every_other_row_in_turn) {
  View base = MakeView({kA, kShared}, {{"1", "10"}, {"2", "20"}});
  View other = MakeView({kShared, kB}, {{"-1", "x"}, {"-2", "y"}, {"-3", "z"}});
  View product = base.Product(other);
  EXPECT_EQ(Layout(product), "a:I shared:I b:S");
  EXPECT_EQ(ColumnText(product, kA), "1 1 1 2 2 2");
  EXPECT_EQ(ColumnText(product, kB), "x y z x y z");
  // A property of both views shows the base's values.
  EXPECT_EQ(ColumnText(product, kShared), "10 10 10 20 20 20");
}

TEST(Product, follows_both_views_and_takes_no_writes) {
  View base = MakeView({kA}, {{"1"}, {"2"}});
  View other = MakeView({kB}, {{"x"}, {"y"}, {"z"}});
  View product = base.Product(other);
  // Writing cells and inserting a row (the insert still returns true) leave both bases unchanged,
  // as the next two checks show.
  CellRef(product.RowAt(0).AsCursor(), kA).SetInt(5);
  CellRef(product.RowAt(0).AsCursor(), kB).SetString("w");
  Row row;
  EXPECT_TRUE(product.InsertRows(0, row.AsRowRef(), 1));
  EXPECT_EQ(ColumnText(base, kA), "1 2");
  EXPECT_EQ(ColumnText(other, kB), "x y z");
  // Once two of its three rows are removed, the other view holds only "z", so both base rows pair
  // with it. Removing that last row empties the product, although the base still has rows.
  other.RemoveRows(0, 2);
  EXPECT_EQ(ColumnText(product, kB), "z z");
  other.RemoveRows(0, 1);
  EXPECT_EQ(product.Size(), 0);
}

}  // namespace
}  // namespace lodex
