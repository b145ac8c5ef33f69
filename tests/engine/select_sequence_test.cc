// Select views: which base rows they show, how they follow the changes of
// their base, and what they pass on to the views derived from them.
#include "engine/query/derived/select_sequence.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"
#include "tests/engine/literal_rows.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::LiteralRow;
using testing_support::MakeView;
using testing_support::Properties;
using testing_support::RowTexts;

// People never has a zip column, so kZip serves as a property absent from the base.
const Property kName('S', "name");
const Property kAge('I', "age");
const Property kCity('S', "city");
const Property kZip('I', "zip");

// Ages 30, 25, 30 and 41. The cities "Oslo" and "oslo" differ only in case, which is what the
// case-insensitive text cases rely on.
View People() {
  return MakeView({kName, kAge, kCity}, {{"ann", "30", "Oslo"},
                                              {"bob", "25", "Bergen"},
                                              {"cid", "30", "oslo"},
                                              {"dan", "41", "Tromso"}});
}

// The `name` of every row of the view.
std::vector<std::string> Names(const View& view) {
  std::vector<std::string> names;
  for (int r = 0; r < view.Size(); ++r) names.push_back(CellRef(view.RowAt(r).AsCursor(), kName).GetString());
  return names;
}

// Each property listed in lowProps gets a lower limit from `low`, and each in highProps an upper
// limit from `high`. An empty list means no limit on that side, and `names` is the expected result
// in base order.
struct SelectCase {
  const char* label;
  std::vector<Property> lowProps;
  std::vector<std::string> low;
  std::vector<Property> highProps;
  std::vector<std::string> high;
  std::vector<std::string> names;
};

class SelectRows : public ::testing::TestWithParam<SelectCase> {};

// Limits are inclusive and every property must fall within them. The view keeps all three of the
// base's properties, not just the limited ones.
TEST_P(SelectRows, shows_the_base_rows_within_the_limits_in_base_order) {
  const SelectCase& c = GetParam();
  View people = People();
  View selected = people.SelectBetween(LiteralRow(c.lowProps, c.low).AsRowRef(),
                                       LiteralRow(c.highProps, c.high).AsRowRef());
  EXPECT_EQ(Names(selected), c.names);
  EXPECT_EQ(selected.PropertyCount(), 3);
}

// With limits B through CID ignoring case, "ann" falls below and "dan" above, leaving bob and cid.
// Age ≥ 26 keeps ann, cid and dan, and name ≤ CID then drops dan. The absent zip reads as 0, so
// limits of 0 keep every row and limits of 7 keep none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectRows,
    ::testing::Values(
        SelectCase{"equal_number", {kAge}, {"30"}, {kAge}, {"30"}, {"ann", "cid"}},
        SelectCase{"text_ignores_case", {kCity}, {"OSLO"}, {kCity}, {"OSLO"}, {"ann", "cid"}},
        SelectCase{"two_properties", {kAge, kCity}, {"30", "Oslo"}, {kAge, kCity}, {"30", "Oslo"}, {"ann", "cid"}},
        SelectCase{"inclusive_range", {kAge}, {"25"}, {kAge}, {"30"}, {"ann", "bob", "cid"}},
        SelectCase{"text_range_ignores_case", {kName}, {"B"}, {kName}, {"CID"}, {"bob", "cid"}},
        SelectCase{"lower_limit_only", {kAge}, {"30"}, {}, {}, {"ann", "cid", "dan"}},
        SelectCase{"no_limits", {}, {}, {}, {}, {"ann", "bob", "cid", "dan"}},
        SelectCase{"absent_property_at_its_default", {kZip}, {"0"}, {kZip}, {"0"}, {"ann", "bob", "cid", "dan"}},
        SelectCase{"absent_property_elsewhere", {kZip}, {"7"}, {kZip}, {"7"}, {}},
        SelectCase{"empty_range", {kAge}, {"31"}, {kAge}, {"30"}, {}},
        SelectCase{"lower_and_upper_on_other_properties", {kAge}, {"26"}, {kName}, {"CID"}, {"ann", "cid"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A sorted base reads its cells through the stored table's columns by its own row numbers.
TEST(SelectView, selects_from_a_derived_base_in_its_order) {
  // The expected dan, ann, cid shows the sorted base runs from age 41 down, and the selection
  // keeps that order; bob at 25 is below the lower limit.
  View sorted = People().SortBy(Properties({kAge}), Properties({kAge}));
  View selected = sorted.SelectBetween(LiteralRow({kAge}, {"30"}).AsRowRef(), LiteralRow({kAge}, {"41"}).AsRowRef());
  EXPECT_EQ(Names(selected), (std::vector<std::string>{"dan", "ann", "cid"}));
}

// Changing the criteria row after Select does not change the selection, which still shows the
// age-30 rows.
TEST(SelectView, limit_rows_are_copied_when_the_view_is_made) {
  View people = People();
  Row criteria = LiteralRow({kAge}, {"30"});
  View selected = people.Select(criteria.AsRowRef());
  criteria[kAge].SetInt(25);
  EXPECT_EQ(Names(selected), (std::vector<std::string>{"ann", "cid"}));
}

// One change made to the base of a select view on age 30.
struct BaseChange {
  const char* label;
  std::function<void(View& base)> change;
  std::vector<std::string> names;
};

class SelectFollowsBase : public ::testing::TestWithParam<BaseChange> {};

// After the change the view must match a selection built fresh. The nested select on city "oslo"
// must equal one select on both limits, and IndexOf must map each selected row back to a base row
// with the same name.
TEST_P(SelectFollowsBase, shows_what_a_new_selection_would_show) {
  View people = People();
  View selected = people.Select(LiteralRow({kAge}, {"30"}).AsRowRef());
  View nested = selected.Select(LiteralRow({kCity}, {"oslo"}).AsRowRef());
  GetParam().change(people);

  EXPECT_EQ(Names(selected), GetParam().names);
  EXPECT_EQ(Dump(selected), Dump(people.Select(LiteralRow({kAge}, {"30"}).AsRowRef())));
  EXPECT_EQ(Dump(nested), Dump(people.Select(LiteralRow({kAge, kCity}, {"30", "oslo"}).AsRowRef())));
  for (int r = 0; r < selected.Size(); ++r) {
    const int baseRow = people.IndexOf(selected.RowAt(r).AsCursor());
    EXPECT_EQ(CellRef(people.RowAt(baseRow).AsCursor(), kName).GetString(), Names(selected)[r]);
  }
}

// Two copies of fay inserted at 2 land between ann and cid. RemoveRows(1, 3) removes bob, cid and
// dan, leaving ann. SetSize(6) adds rows whose age is the default 0, so they stay out.
INSTANTIATE_TEST_SUITE_P(
    Changes, SelectFollowsBase,
    ::testing::Values(
        BaseChange{"insert_matching_row_first",
                   [](View& v) { v.InsertRows(0, LiteralRow({kName, kAge, kCity}, {"eve", "30", "Oslo"}).AsRowRef()); },
                   {"eve", "ann", "cid"}},
        BaseChange{"insert_two_matching_rows_between",
                   [](View& v) { v.InsertRows(2, LiteralRow({kName, kAge}, {"fay", "30"}).AsRowRef(), 2); },
                   {"ann", "fay", "fay", "cid"}},
        BaseChange{"insert_other_row_renumbers_only",
                   [](View& v) { v.InsertRows(1, LiteralRow({kName, kAge}, {"gus", "20"}).AsRowRef()); },
                   {"ann", "cid"}},
        BaseChange{"insert_copy_of_a_base_row",
                   [](View& v) { v.InsertRows(0, v.RowAt(2)); },
                   {"cid", "ann", "cid"}},
        BaseChange{"remove_matching_row", [](View& v) { v.RemoveRows(0); }, {"cid"}},
        BaseChange{"remove_other_rows_renumbers_only", [](View& v) { v.RemoveRows(1); }, {"ann", "cid"}},
        BaseChange{"remove_a_range", [](View& v) { v.RemoveRows(1, 3); }, {"ann"}},
        BaseChange{"value_takes_row_in",
                   [](View& v) { CellRef(v.RowAt(3).AsCursor(), kAge).SetInt(30); },
                   {"ann", "cid", "dan"}},
        BaseChange{"value_takes_row_out",
                   [](View& v) { CellRef(v.RowAt(0).AsCursor(), kAge).SetInt(31); },
                   {"cid"}},
        BaseChange{"unlimited_value_keeps_rows",
                   [](View& v) { CellRef(v.RowAt(2).AsCursor(), kName).SetString("cyd"); },
                   {"ann", "cyd"}},
        BaseChange{"new_property_keeps_rows",
                   [](View& v) { CellRef(v.RowAt(0).AsCursor(), kZip).SetInt(9); },
                   {"ann", "cid"}},
        BaseChange{"whole_row_takes_row_in",
                   [](View& v) { EXPECT_TRUE(v.SetRow(1, LiteralRow({kName, kAge}, {"bea", "30"}).AsRowRef())); },
                   {"ann", "bea", "cid"}},
        BaseChange{"whole_row_takes_row_out",
                   [](View& v) { EXPECT_TRUE(v.SetRow(2, LiteralRow({kName}, {"cid"}).AsRowRef())); },
                   {"ann"}},
        BaseChange{"resize_adds_default_rows", [](View& v) { v.SetSize(6); }, {"ann", "cid"}}),
    [](const auto& info) { return std::string(info.param.label); });

// bob at age 30 still lives in Bergen, so one limit fails and he stays out. Once his city becomes
// "OSLO" both limits hold, and the sort built on the selection sees him as well.
TEST(SelectView, a_value_change_takes_a_row_in_only_when_every_limit_holds) {
  View people = People();
  View selected = people.Select(LiteralRow({kAge, kCity}, {"30", "Oslo"}).AsRowRef());
  View nested = selected.Sort();
  CellRef(people.RowAt(1).AsCursor(), kAge).SetInt(30);  // bob lives in Bergen
  EXPECT_EQ(Names(selected), (std::vector<std::string>{"ann", "cid"}));
  CellRef(people.RowAt(1).AsCursor(), kCity).SetString("OSLO");
  EXPECT_EQ(Names(selected), (std::vector<std::string>{"ann", "bob", "cid"}));
  EXPECT_EQ(RowTexts(nested), (std::vector<std::string>{"ann/30/Oslo", "bob/30/OSLO", "cid/30/oslo"}));
}

// Views built on the selection learn of dan joining. The sorted view places him by city and the
// projection lists his name, both reading his new age of 30.
TEST(SelectView, dependents_read_a_row_taken_in_with_its_new_value) {
  View people = People();
  View selected = people.Select(LiteralRow({kAge}, {"30"}).AsRowRef());
  View sorted = selected.SortBy(Properties({kCity}));
  View projected = selected.Project(Properties({kName}));
  CellRef(people.RowAt(3).AsCursor(), kAge).SetInt(30);
  EXPECT_EQ(RowTexts(sorted), (std::vector<std::string>{"Oslo/ann/30", "oslo/cid/30", "Tromso/dan/30"}));
  EXPECT_EQ(RowTexts(projected), (std::vector<std::string>{"ann", "cid", "dan"}));
}

// The projection hides age, so each row counts as age 0. This holds whether the base's age
// changes, a new row brings age 5, a replaced row brings 6, or 7 is written through the projection
// itself; all five rows stay.
TEST(SelectView, a_property_its_base_hides_counts_as_its_default_also_when_it_changes) {
  View people = People();
  View named = people.Project(Properties({kName}));
  View selected = named.Select(LiteralRow({kAge}, {"0"}).AsRowRef());
  EXPECT_EQ(Names(selected), (std::vector<std::string>{"ann", "bob", "cid", "dan"}));
  CellRef(people.RowAt(1).AsCursor(), kAge).SetInt(0);
  people.InsertRows(0, LiteralRow({kName, kAge}, {"eve", "5"}).AsRowRef());
  ASSERT_TRUE(people.SetRow(2, LiteralRow({kName, kAge}, {"bea", "6"}).AsRowRef()));
  CellRef(named.RowAt(3).AsCursor(), kAge).SetInt(7);
  EXPECT_EQ(Names(selected), (std::vector<std::string>{"eve", "ann", "bea", "cid", "dan"}));
}

TEST(SelectView, a_property_that_joins_a_projection_later_is_tested) {
  View people = People();
  View named = people.Project(Properties({kName}));
  View selected = named.Select(LiteralRow({kZip}, {"0"}).AsRowRef());
  // The base gets the column from this write, and the projection shows it.
  CellRef(named.RowAt(1).AsCursor(), kZip).SetInt(5);
  // bob's zip becomes 5 while the other rows stay at the default 0, so only bob drops out of the
  // zip-0 selection.
  EXPECT_EQ(Names(selected), (std::vector<std::string>{"ann", "cid", "dan"}));
}

// Every write through the select view leaves both the base and the selection as they were. SetRow
// still returns true while changing nothing.
TEST(SelectView, writes_through_the_view_are_ignored) {
  View people = People();
  View selected = people.Select(LiteralRow({kAge}, {"30"}).AsRowRef());
  const std::string before = Dump(people);
  const std::vector<std::function<void()>> writes = {
      [&] { CellRef(selected.RowAt(0).AsCursor(), kName).SetString("zed"); },
      [&] { CellRef(selected.RowAt(0).AsCursor(), kZip).SetInt(5); },
      [&] { selected.InsertRows(0, LiteralRow({kAge}, {"30"}).AsRowRef()); },
      [&] { selected.RemoveRows(0); },
      [&] { EXPECT_TRUE(selected.SetRow(1, LiteralRow({kName, kAge}, {"x", "30"}).AsRowRef())); },
      [&] { selected.SetSize(0); },
  };
  for (const auto& write : writes) {
    write();
    EXPECT_EQ(Dump(people), before);
    EXPECT_EQ(Names(selected), (std::vector<std::string>{"ann", "cid"}));
  }
}

// The selection has two rows, so row 2 and row -1 lie outside it. Each way of reading there
// reports nothing: false from GetCell and -1 from ItemSize and MapIndex.
TEST(SelectView, reads_outside_its_rows_find_nothing) {
  View people = People();
  View selected = people.Select(LiteralRow({kAge}, {"30"}).AsRowRef());
  Bytes value;
  EXPECT_FALSE(selected.GetCell(2, 0, value));
  EXPECT_FALSE(selected.GetCell(-1, 0, value));
  EXPECT_EQ(selected.GetSequence()->ItemSize(5, kName.Id()), -1);
  EXPECT_EQ(selected.GetSequence()->MapIndex(7, people.GetSequence()), -1);
}

// Age is limited to 25 through 30, while city has only a lower limit of "b".
TEST(SelectView, match_one_tests_the_limits_of_one_property_only) {
  View people = People();
  Row low = LiteralRow({kAge, kCity}, {"25", "b"});
  Row high = LiteralRow({kAge}, {"30"});
  SequenceRef<SelectSequence> select(new SelectSequence(*people.GetSequence(), low.AsCursor(), high.AsCursor()));
  const struct {
    int value;
    bool match;
  } cases[] = {{24, false}, {25, true}, {30, true}, {31, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(select->MatchOne(kAge.Id(), Bytes(&c.value, sizeof c.value, true)), c.match) << c.value;
  }
  // name has no limits, so any value, even an empty one, matches.
  EXPECT_TRUE(select->MatchOne(kName.Id(), Bytes()));
  // Match needs every limit to hold: city "B" is not below "b" when case is ignored, but "A" is,
  // so only the first row matches.
  EXPECT_TRUE(select->Match(LiteralRow({kAge, kCity}, {"26", "B"}).AsCursor()));
  EXPECT_FALSE(select->Match(LiteralRow({kAge, kCity}, {"26", "A"}).AsCursor()));
}

}  // namespace
}  // namespace lodex
