// Flattened views: the rows of subviews laid out flat.
#include "engine/query/composite/flatten_viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

// kTail follows kKids in each parent row; in the flat layout, kid and age come between name and
// tail.
const Property kName('S', "name");
const Property kKids('V', "kids");
const Property kTail('I', "tail");
const Property kKid('S', "kid");
const Property kAge('I', "age");

// Parents p0, p1, p2 whose kids subviews have 2, 0 and 1 rows; tail = 10 × parent.
View Parents() {
  // One subview per parent, with 2, 0 and 1 rows.
  const std::vector<View> kids = {MakeView({kKid, kAge}, {{"a", "1"}, {"b", "2"}}),
                                  MakeView({kKid, kAge}, {}), MakeView({kKid, kAge}, {{"c", "3"}})};
  View parents;
  for (int i = 0; i < 3; ++i) {
    Row row;
    row[kName].SetString("p" + std::to_string(i));
    row[kKids].SetView(kids[i]);
    row[kTail].SetInt(10 * i);
    parents.AppendRow(row.AsRowRef());
  }
  return parents;
}

struct FlattenCase {
  const char* name;
  bool outer;
  std::string names, kids, ages, tails;
};

class FlattenRows : public testing::TestWithParam<FlattenCase> {};

// Every flat row repeats its parent's name and tail next to one subview row.
TEST_P(FlattenRows, gives_one_row_per_subview_row) {
  const FlattenCase& c = GetParam();
  View flat = Parents().Flatten(kKids, c.outer);
  EXPECT_EQ(Layout(flat), "name:S kid:S age:I tail:I");
  EXPECT_EQ(ColumnText(flat, kName), c.names);
  EXPECT_EQ(ColumnText(flat, kKid), c.kids);
  EXPECT_EQ(ColumnText(flat, kAge), c.ages);
  EXPECT_EQ(ColumnText(flat, kTail), c.tails);
}

// The inner flatten drops p1, whose subview is empty; the outer flatten keeps it with an empty kid
// and age 0, hence the double space in "a b  c".
INSTANTIATE_TEST_SUITE_P(Cases, FlattenRows,
                         testing::Values(FlattenCase{"inner", false, "p0 p0 p2", "a b c", "1 2 3",
                                                     "0 0 20"},
                                         FlattenCase{"outer", true, "p0 p0 p1 p2", "a b  c",
                                                     "1 2 0 3", "0 0 10 20"}),
                         [](const auto& info) { return info.param.name; });

// The flat view was built before the removals, so it still has three rows; the rows whose subview
// row or parent is gone read empty text.
TEST(Flatten, keeps_its_rows_and_reads_defaults_for_what_the_base_lost) {
  View parents = Parents();
  View flat = parents.Flatten(kKids, false);
  CellRef(parents.RowAt(0).AsCursor(), kKids).GetView().RemoveRows(1, 1);
  parents.RemoveRows(2, 1);
  EXPECT_EQ(ColumnText(flat, kKid), "a  ");
  EXPECT_EQ(ColumnText(flat, kName), "p0 p0 ");
}

// Without the subview column, the inner flatten yields no rows, the outer one yields one row per
// base row, and flattening on a non-view column leaves the layout unchanged.
TEST(Flatten, without_the_subview_property_shows_the_base) {
  const View parents = MakeView({kName}, {{"x"}, {"y"}});
  EXPECT_EQ(ColumnText(parents.Flatten(kKids, false), kName), "");
  EXPECT_EQ(ColumnText(parents.Flatten(kKids, true), kName), "x y");
  EXPECT_EQ(Layout(MakeView({kName}, {}).Flatten(kName, true)), "name:S");
}

// Writes to both a subview column and a parent column of the flat view are ignored.
TEST(Flatten, takes_no_writes) {
  View parents = Parents();
  View flat = parents.Flatten(kKids, false);
  CellRef(flat.RowAt(0).AsCursor(), kKid).SetString("z");
  CellRef(flat.RowAt(0).AsCursor(), kName).SetString("z");
  EXPECT_EQ(ColumnText(flat, kKid), "a b c");
  EXPECT_EQ(ColumnText(flat, kName), "p0 p0 p2");
}

}  // namespace
}  // namespace lodex
