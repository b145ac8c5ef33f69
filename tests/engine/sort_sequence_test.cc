// Sort views: column order, ties, descending columns, and the order kept
// current while the base changes.
#include "engine/query/derived/sort_sequence.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/util/compare.h"
#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"
#include "tests/engine/literal_rows.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Layout;
using testing_support::Dump;
using testing_support::LiteralRow;
using testing_support::MakeView;
using testing_support::Properties;
using testing_support::RowTexts;

// kZip appears in no view here, so the cases below can use it as an absent key.
const Property kName('S', "name");
const Property kAge('I', "age");
const Property kCity('S', "city");
const Property kZip('I', "zip");

using Texts = std::vector<std::string>;

// "bo" and "Bo" differ only in case, the three cities fold to one, and three rows share age 22.
// This forces ties that later columns or base order must break.
View Residents() {
  return MakeView({kName, kAge, kCity}, {{"bo", "40", "Oslo"},
                                              {"al", "31", "oslo"},
                                              {"Bo", "22", "OSLO"},
                                              {"cy", "22", "Bergen"},
                                              {"bo", "22", "oslo"}});
}

// The dynamic_cast on a reference throws if the view's sequence is not a SortSequence. The tests
// below read this width after sorting and again after base changes.
int DecidedWidth(const View& view) { return dynamic_cast<SortSequence&>(*view.GetSequence()).DecidedWidth(); }

// make builds the sort view from Residents, columns is the expected Layout, and rows lists each
// row's values joined by "/" in layout order.
struct SortCase {
  const char* label;
  std::function<View(const View&)> make;
  const char* columns;
  Texts rows;
};

class SortRows : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortRows, orders_on_every_column_then_base_order) {
  const SortCase& c = GetParam();
  View sorted = c.make(Residents());
  EXPECT_EQ(Layout(sorted), c.columns);
  EXPECT_EQ(RowTexts(sorted), c.rows);
}

// The second SortBy argument names the descending columns. In descending_second_key, Bergen comes
// first, then the Oslo rows by age descending (40, 31, 22, 22). The two 22 rows tie on name
// case-insensitively, so base rows 2 and 4 keep that order. The absent kZip is skipped, and with
// no usable key SortBy matches Sort.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortRows,
    ::testing::Values(
        // Keys first, then the remaining columns; "bo" and "Bo" tie, age decides, then base order.
        SortCase{"keys_city_name",
                 [](const View& v) { return v.SortBy(Properties({kCity, kName})); },
                 "city:S name:S age:I",
                 {"Bergen/cy/22", "oslo/al/31", "OSLO/Bo/22", "oslo/bo/22", "Oslo/bo/40"}},
        SortCase{"all_columns_in_base_order",
                 [](const View& v) { return v.Sort(); },
                 "name:S age:I city:S",
                 {"al/31/oslo", "Bo/22/OSLO", "bo/22/oslo", "bo/40/Oslo", "cy/22/Bergen"}},
        SortCase{"descending_age",
                 [](const View& v) { return v.SortBy(Properties({kAge}), Properties({kAge})); },
                 "age:I name:S city:S",
                 {"40/bo/Oslo", "31/al/oslo", "22/Bo/OSLO", "22/bo/oslo", "22/cy/Bergen"}},
        SortCase{"descending_second_key",
                 [](const View& v) { return v.SortBy(Properties({kCity, kAge}), Properties({kAge})); },
                 "city:S age:I name:S",
                 {"Bergen/22/cy", "Oslo/40/bo", "oslo/31/al", "OSLO/22/Bo", "oslo/22/bo"}},
        SortCase{"absent_key_skipped",
                 [](const View& v) { return v.SortBy(Properties({kZip, kAge})); },
                 "age:I name:S city:S",
                 {"22/Bo/OSLO", "22/bo/oslo", "22/cy/Bergen", "31/al/oslo", "40/bo/Oslo"}},
        SortCase{"no_usable_keys",
                 [](const View& v) { return v.SortBy(Properties({kZip})); },
                 "name:S age:I city:S",
                 {"al/31/oslo", "Bo/22/OSLO", "bo/22/oslo", "bo/40/Oslo", "cy/22/Bergen"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SortView, ties_on_every_column_keep_base_order) {
  // Every name folds to "abc". Age puts abc/0 first, and the four age-1 rows tie on both columns,
  // so they keep base order 0, 1, 2, 4.
  View base = MakeView({kName, kAge}, {{"abc", "1"}, {"ABC", "1"}, {"aBc", "1"}, {"abc", "0"}, {"Abc", "1"}});
  EXPECT_EQ(RowTexts(base.Sort()), (Texts{"abc/0", "abc/1", "ABC/1", "aBc/1", "Abc/1"}));
  EXPECT_EQ(DecidedWidth(base.Sort()), 2);
}

// Values that tie and differ in the ways the type orders care about: letter case, a shared
// start longer than 16 bytes, a zero byte ending a text early, signs and -0.0. (NaN, which
// compares equal to every number, has no consistent order to test against.)
Row MixedRow(std::mt19937& random) {
  static const char* const kTexts[] = {"", "a", "A", "ab", "aB", "b", "0123456789abcdefX", "0123456789ABCDEFx",
                                       "0123456789abcdefY", "0123456789abcdef"};
  static const std::string kBytes[] = {"", std::string("\0", 1), "ab", std::string("ab\0", 3), "aB",
                                       std::string(20, 'z'), std::string(20, 'z') + "a"};
  // Includes both -0.0 and 0.0 to test how signed zeros order.
  static const double kReals[] = {-1.5, -0.0, 0.0, 2.25, 1e300};
  const Property text('S', "t"), bytes('B', "b"), integer('I', "i"), wide('L', "l"), real('D', "d"),
      single('F', "f");
  Row row;
  row[text].SetString(kTexts[random() % std::size(kTexts)]);
  const std::string& b = kBytes[random() % std::size(kBytes)];
  row[bytes].SetBytes(Bytes(b.data(), static_cast<int32_t>(b.size()), true));
  row[integer].SetInt(static_cast<int32_t>(random() % 5) - 2);
  // Gives -2^40, 0 or 2^40, values beyond the 32-bit range.
  row[wide].SetLong((static_cast<int64_t>(random() % 3) - 1) << 40);
  row[real].SetDouble(kReals[random() % std::size(kReals)]);
  row[single].SetFloat(kReals[random() % std::size(kReals)]);
  return row;
}

// The order of a stable sort of the rows on their values compared by type, column by column.
std::vector<int> StableOrder(const View& base, const std::vector<int>& columns, const std::vector<bool>& descending) {
  // Starts from indices 0..n-1. stable_sort leaves equal rows in base order, which is what the
  // view must match.
  std::vector<int> order(base.Size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    for (size_t k = 0; k < columns.size(); ++k) {
      Bytes x, y;
      EXPECT_TRUE(base.GetCell(a, columns[k], x));
      // x is rebuilt as heldX before y is fetched, so the comparison uses bytes taken before the
      // second GetCell.
      const Bytes heldX(x.Contents(), x.Size(), true);
      EXPECT_TRUE(base.GetCell(b, columns[k], y));
      const int d = CompareValues(base.PropertyAt(columns[k]).Type(), heldX, y);
      // A descending column flips the sense of the comparison. Returning false when every column
      // is equal makes the rows tie, so stable_sort keeps their base order.
      if (d != 0) return descending[k] ? d > 0 : d < 0;
    }
    return false;
  });
  return order;
}

// Every column type, as first key and as a later one, ascending and descending: the view's order
// is that of a stable sort of the rows by the type order.
TEST(SortView, every_column_type_sorts_as_its_type_orders) {
  std::mt19937 random(7);
  View base;
  // 400 random rows, with every column type set on each row.
  for (int r = 0; r < 400; ++r) base.AppendRow(MixedRow(random).AsRowRef());
  const int columns = base.PropertyCount();
  for (int first = 0; first < columns; ++first) {
    for (const bool down : {false, true}) {
      // Two keys, then the remaining columns in base order.
      const int second = (first + 1) % columns;
      std::vector<int> sortColumns = {first, second};
      for (int c = 0; c < columns; ++c) {
        if (c != first && c != second) sortColumns.push_back(c);
      }
      std::vector<bool> descendingColumns(columns, false);
      // Indexes positions in sortColumns, so only the first key is descending, matching the single
      // descending column passed to SortBy.
      descendingColumns[0] = down;
      View keys = Properties({base.PropertyAt(first), base.PropertyAt(second)});
      View sorted = down ? base.SortBy(keys, Properties({base.PropertyAt(first)})) : base.SortBy(keys);
      const std::vector<int> expected = StableOrder(base, sortColumns, descendingColumns);
      ASSERT_EQ(sorted.Size(), base.Size());
      for (int r = 0; r < sorted.Size(); ++r) {
        // IndexOf maps the sorted view's cursor back to its base row, which must be the row the
        // stable sort put there.
        ASSERT_EQ(base.IndexOf(sorted.RowAt(r).AsCursor()), expected[r])
            << "first key " << first << (down ? " descending" : "") << ", row " << r;
      }
    }
  }
}

TEST(SortView, small_bases_use_every_comparison_sequence) {
  // Bases of 0 to 9 rows in various orders, including empty and reversed. Single digits make text
  // order equal numeric order.
  const std::vector<Texts> bases = {{}, {"5"}, {"2", "1"}, {"3", "1", "2"}, {"2", "3", "1"}, {"4", "3", "2", "1"},
                                    {"3", "4", "1", "2"}, {"5", "1", "4", "2", "3"}, {"9", "8", "7", "6", "5", "4", "3", "2", "1"}};
  for (const Texts& ages : bases) {
    View base;
    for (const std::string& age : ages) base.AppendRow(LiteralRow({kAge}, {age}).AsRowRef());
    Texts expected = ages;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RowTexts(base.Sort()), expected);
  }
}

TEST(SortView, rows_inserted_into_an_empty_base_later_follow_the_descending_order) {
  View base = Properties({kName, kAge});
  // The sort view is built before the base has rows. The appended rows must still come out by age
  // descending, with age as the first column and the two 7s both kept.
  View sorted = base.SortBy(Properties({kAge}), Properties({kAge}));
  for (const char* age : {"3", "7", "1", "7", "5"}) {
    base.AppendRow(LiteralRow({kName, kAge}, {std::string("n") + age, age}).AsRowRef());
  }
  EXPECT_EQ(RowTexts(sorted), (Texts{"7/n7", "7/n7", "5/n5", "3/n3", "1/n1"}));
}

struct SortChange {
  const char* label;
  std::function<void(View& base)> change;
  Texts rows;
};

class SortFollowsBase : public ::testing::TestWithParam<SortChange> {};

// selected is made from the sort view before the change. Afterwards both the sort view and the
// selection must equal views built fresh from the changed base.
TEST_P(SortFollowsBase, keeps_the_order_a_new_sort_would_have) {
  View base = Residents();
  View sorted = base.SortBy(Properties({kCity, kName}));
  View selected = sorted.Select(LiteralRow({kCity}, {"oslo"}).AsRowRef());
  GetParam().change(base);
  EXPECT_EQ(RowTexts(sorted), GetParam().rows);
  EXPECT_EQ(Dump(sorted), Dump(base.SortBy(Properties({kCity, kName}))));
  // Views made from the sort view follow it too.
  EXPECT_EQ(Dump(selected), Dump(sorted.Select(LiteralRow({kCity}, {"oslo"}).AsRowRef())));
}

// Inserting BO/22/Oslo at base row 3 ties with Bo (row 2) and bo (now row 5), so it lands between
// them. LiteralRow values without an age give age 0, and a count of 2 inserts two copies.
// RemoveRows(1, 2) drops al and Bo.
INSTANTIATE_TEST_SUITE_P(
    Changes, SortFollowsBase,
    ::testing::Values(
        SortChange{"insert_among_ties_by_base_order",
                   [](View& v) { v.InsertRows(3, LiteralRow({kName, kAge, kCity}, {"BO", "22", "Oslo"}).AsRowRef()); },
                   {"Bergen/cy/22", "oslo/al/31", "OSLO/Bo/22", "Oslo/BO/22", "oslo/bo/22", "Oslo/bo/40"}},
        SortChange{"insert_rows_first_in_base",
                   [](View& v) { v.InsertRows(0, LiteralRow({kName, kCity}, {"al", "oslo"}).AsRowRef(), 2); },
                   {"Bergen/cy/22", "oslo/al/0", "oslo/al/0", "oslo/al/31", "OSLO/Bo/22", "oslo/bo/22",
                    "Oslo/bo/40"}},
        SortChange{"remove_rows",
                   [](View& v) { v.RemoveRows(1, 2); },
                   {"Bergen/cy/22", "oslo/bo/22", "Oslo/bo/40"}},
        SortChange{"key_change_moves_row_forward",
                   [](View& v) { CellRef(v.RowAt(0).AsCursor(), kCity).SetString("Alta"); },
                   {"Alta/bo/40", "Bergen/cy/22", "oslo/al/31", "OSLO/Bo/22", "oslo/bo/22"}},
        SortChange{"key_change_moves_row_back",
                   [](View& v) { CellRef(v.RowAt(3).AsCursor(), kCity).SetString("Vik"); },
                   {"oslo/al/31", "OSLO/Bo/22", "oslo/bo/22", "Oslo/bo/40", "Vik/cy/22"}},
        SortChange{"last_column_change_reorders_ties",
                   [](View& v) { CellRef(v.RowAt(4).AsCursor(), kAge).SetInt(50); },
                   {"Bergen/cy/22", "oslo/al/31", "OSLO/Bo/22", "Oslo/bo/40", "oslo/bo/50"}},
        SortChange{"whole_row",
                   [](View& v) { EXPECT_TRUE(v.SetRow(1, LiteralRow({kName, kCity}, {"zz", "Bergen"}).AsRowRef())); },
                   {"Bergen/cy/22", "Bergen/zz/0", "OSLO/Bo/22", "oslo/bo/22", "Oslo/bo/40"}}),
    [](const auto& info) { return std::string(info.param.label); });

// With the ages all distinct, the name change of the age-1 row is in a column the sort never
// needed, so the order and width stay. The age change that follows moves that row to the end, and
// the width becomes 2.
TEST(SortView, a_value_change_beyond_the_decided_width_leaves_the_order) {
  View base = MakeView({kAge, kName}, {{"3", "c"}, {"1", "a"}, {"2", "b"}});
  View sorted = base.Sort();
  ASSERT_EQ(DecidedWidth(sorted), 0);  // the ages alone decided every comparison
  CellRef(base.RowAt(1).AsCursor(), kName).SetString("z");
  EXPECT_EQ(DecidedWidth(sorted), 0);
  EXPECT_EQ(RowTexts(sorted), (Texts{"1/z", "2/b", "3/c"}));
  // A change the view has to examine makes it examine every later change.
  CellRef(base.RowAt(1).AsCursor(), kAge).SetInt(4);
  EXPECT_EQ(RowTexts(sorted), (Texts{"2/b", "3/c", "4/z"}));
  EXPECT_EQ(DecidedWidth(sorted), 2);
}

// Cell writes, inserts, removes and SetRow on the sort view each leave both the base and the sort
// view's order unchanged.
TEST(SortView, writes_through_the_view_are_ignored) {
  View base = Residents();
  View sorted = base.SortBy(Properties({kAge}));
  const std::string before = Dump(base);
  const Texts order = RowTexts(sorted);
  CellRef(sorted.RowAt(0).AsCursor(), kAge).SetInt(99);
  sorted.InsertRows(0, LiteralRow({kAge}, {"1"}).AsRowRef());
  sorted.RemoveRows(0, 2);
  (void)sorted.SetRow(0, LiteralRow({kAge}, {"1"}).AsRowRef());
  EXPECT_EQ(Dump(base), before);
  EXPECT_EQ(RowTexts(sorted), order);
}

// The selection holds the three age-22 rows, which sit at base rows 2, 4 and 3. IndexOf on the
// sort view and on the selection gives positions within those views.
TEST(SortView, index_of_follows_the_chain_of_derived_views) {
  View base = Residents();
  View sorted = base.SortBy(Properties({kAge}));
  View selected = sorted.Select(LiteralRow({kAge}, {"22"}).AsRowRef());
  ASSERT_EQ(RowTexts(selected), (Texts{"22/Bo/OSLO", "22/bo/oslo", "22/cy/Bergen"}));
  const int expected[] = {2, 4, 3};
  for (int r = 0; r < selected.Size(); ++r) {
    EXPECT_EQ(base.IndexOf(selected.RowAt(r).AsCursor()), expected[r]);
    EXPECT_EQ(sorted.IndexOf(selected.RowAt(r).AsCursor()), r);
    EXPECT_EQ(selected.IndexOf(selected.RowAt(r).AsCursor()), r);
  }
  // A cursor taken from the base is not found in the selection, giving -1, although base row 2 is
  // one of the selected rows.
  EXPECT_EQ(selected.IndexOf(base.RowAt(2).AsCursor()), -1);
}

// The sorted order is al/31, Bo/22, bo/22, bo/40, cy/22. BO/30 folds between bo/22 and bo/40, so
// Search gives 3. zz falls past the last row, giving 5, the view's size.
TEST(SortView, search_finds_rows_in_the_sorted_view) {
  View sorted = Residents().Sort();
  EXPECT_EQ(sorted.Search(LiteralRow({kName, kAge}, {"BO", "30"}).AsRowRef()), 3);
  EXPECT_EQ(sorted.Search(LiteralRow({kName}, {"zz"}).AsRowRef()), 5);
}

}  // namespace
}  // namespace lodex
