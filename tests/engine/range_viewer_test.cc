// Range views: every step-th row of a base view.
#include "engine/query/composite/range_viewer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

const Property kX('I', "x");
const Property kName('S', "name");

// Rows 0 .. 5 with x = 10 × row and name "r" + row.
View SixRows() {
  return MakeView({kX, kName},
                  {{"0", "r0"}, {"10", "r1"}, {"20", "r2"}, {"30", "r3"}, {"40", "r4"}, {"50", "r5"}});
}

// first, limit and step are passed to Range unchanged. x is the expected x column,
// space-separated.
struct RangeCase {
  const char* name;
  int first, limit, step;
  std::string x;
};

class RangeRows : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeRows, shows_every_step_th_row) {
  const RangeCase& c = GetParam();
  // Range returns an optional that is empty only for a refused step. Every case here has a nonzero
  // step, so it is dereferenced.
  View range = *SixRows().Range(c.first, c.limit, c.step);
  EXPECT_EQ(Layout(range), "x:I name:S");
  EXPECT_EQ(ColumnText(range, kX), c.x);
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeRows,
                         testing::Values(RangeCase{"one_to_four", 1, 4, 1, "10 20 30"},
                                         RangeCase{"step_two", 0, 5, 2, "0 20 40"},
                                         RangeCase{"step_minus_two", 0, 5, -2, "40 20 0"},
                                         RangeCase{"to_the_end", 2, -1, 1, "20 30 40 50"},
                                         RangeCase{"backwards_to_the_end", 1, -1, -3, "40 10"},
                                         RangeCase{"limit_below_first", 4, 2, 1, ""},
                                         RangeCase{"limit_past_the_end_reads_defaults", 4, 8, 1,
                                                   "40 50 0 0"},
                                         RangeCase{"negative_first_reads_defaults", -2, 2, 1,
                                                   "0 0 0 10"}),
                         [](const auto& info) { return info.param.name; });

// The optional stays empty when the step is zero.
TEST(Range, a_step_of_zero_is_refused) { EXPECT_FALSE(SixRows().Range(0, 5, 0).has_value()); }

TEST(Range, an_open_range_follows_the_base_and_reads_nothing_it_lost) {
  View base = SixRows();
  // The open range grows with the base: 6 rows plus one appended make 7. The fixed range always
  // covers base rows 2 .. 5.
  View open = *base.Range(0, -1, 1);
  View fixed = *base.Range(2, 6, 1);
  base.AppendRow(base.RowAt(0));
  EXPECT_EQ(open.Size(), 7);
  // The base keeps 50 and the appended copy of row 0. The fixed range still has four rows, but the
  // base has only two, so every fixed row reads defaults, including an empty name.
  base.RemoveRows(0, 5);
  EXPECT_EQ(ColumnText(open, kX), "50 0");
  EXPECT_EQ(ColumnText(fixed, kX), "0 0 0 0");
  EXPECT_STREQ(CellRef(fixed.RowAt(1).AsCursor(), kName).GetString(), "");
}

TEST(Range, rows_inserted_and_removed_through_a_step_one_range_keep_its_end) {
  View base = SixRows();
  View range = *base.Range(2, 4, 1);
  Row row;
  row[kX].SetInt(99);
  // Range position 0 is base row 2. The range grows to 3 rows, so its end stays before base row
  // 40.
  ASSERT_TRUE(range.InsertRows(0, row.AsRowRef(), 1));
  EXPECT_EQ(ColumnText(base, kX), "0 10 99 20 30 40 50");
  EXPECT_EQ(ColumnText(range, kX), "99 20 30");
  // A copy of one of the range's own rows, inserted before it.
  ASSERT_TRUE(range.InsertRows(1, range.RowAt(2), 1));
  EXPECT_EQ(ColumnText(range, kX), "99 30 20 30");
  // Removing the first two range rows removes 99 and the copied 30 from the base.
  range.RemoveRows(0, 2);
  EXPECT_EQ(ColumnText(range, kX), "20 30");
  EXPECT_EQ(ColumnText(base, kX), "0 10 20 30 40 50");
}

TEST(Range, rows_are_not_inserted_through_other_steps_nor_outside_the_range) {
  View base = SixRows();
  View stepped = *base.Range(0, 6, 2);
  View range = *base.Range(2, 4, 1);
  Row row;
  // A range with step 2 reports success for the insert, but the base is unchanged, and its removal
  // is ignored too.
  EXPECT_TRUE(stepped.InsertRows(0, row.AsRowRef(), 1));
  stepped.RemoveRows(0, 1);
  // Position 3 lies past the range's two rows, and removing two rows from position 1 would reach
  // past them. Both leave the base as it was.
  EXPECT_TRUE(range.InsertRows(3, row.AsRowRef(), 1));
  range.RemoveRows(1, 2);
  EXPECT_EQ(ColumnText(base, kX), "0 10 20 30 40 50");
}

TEST(Range, cells_written_through_the_range_reach_the_base_row) {
  View base = SixRows();
  // Base rows 1, 3 and 5, shown in reverse: range row 0 is base row 5 and range row 2 is base row
  // 1.
  View range = *base.Range(1, 6, -2);
  CellRef(range.RowAt(0).AsCursor(), kX).SetInt(-5);
  CellRef(range.RowAt(2).AsCursor(), kName).SetString("first");
  EXPECT_EQ(ColumnText(base, kX), "0 10 20 30 40 -5");
  EXPECT_EQ(ColumnText(base, kName), "r0 first r2 r3 r4 r5");
}

}  // namespace
}  // namespace lodex
