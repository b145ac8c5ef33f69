// Joined views: the rows of one view with the matching rows of another.
#include "engine/query/composite/join_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

// Ids are integers and both names are texts; the id is the only property the two sides share, and
// it serves as the join key.
const Property kId('I', "id");
const Property kLeft('S', "lname");
const Property kRight('S', "rname");

// One expected result of the same join: each column's cells as ColumnText gives them, separated by
// spaces, so an empty cell shows as an extra space.
struct JoinCase {
  const char* name;
  bool outer;
  std::string ids, lnames, rnames;
};

class JoinRows : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinRows, pairs_each_left_row_in_key_order_with_its_matches) {
  const JoinCase& c = GetParam();
  // Left row (1,b) has no right partner and right row (z,3) has no left partner; both id-2 left
  // rows match both id-2 right rows.
  View left = MakeView({kId, kLeft}, {{"2", "a"}, {"1", "b"}, {"2", "c"}});
  View right = MakeView({kRight, kId}, {{"x", "2"}, {"y", "2"}, {"z", "3"}});
  // The key is a rowless view holding only kId; the result keeps the left columns and adds the
  // right's other column after them.
  View joined = left.Join(MakeView({kId}, {}), right, c.outer);
  EXPECT_EQ(Layout(joined), "id:I lname:S rname:S");
  EXPECT_EQ(ColumnText(joined, kId), c.ids);
  EXPECT_EQ(ColumnText(joined, kLeft), c.lnames);
  EXPECT_EQ(ColumnText(joined, kRight), c.rnames);
}

// Inner: a and c each pair with x then y. Outer adds b with an empty rname, placed first because
// key 1 sorts before 2.
INSTANTIATE_TEST_SUITE_P(Cases, JoinRows,
                         testing::Values(JoinCase{"inner", false, "2 2 2 2", "a a c c", "x y x y"},
                                         JoinCase{"outer", true, "1 2 2 2 2", "b a a c c",
                                                  " x y x y"}),
                         [](const auto& info) { return info.param.name; });

TEST(Join, equal_left_keys_without_a_match_each_give_one_outer_row) {
  View left = MakeView({kId, kLeft}, {{"5", "a"}, {"5", "b"}, {"1", "c"}});
  View right = MakeView({kId, kRight}, {{"1", "x"}});
  View joined = left.Join(MakeView({kId}, {}), right, true);
  // Key 1 sorts first, so c leads; a and b share the unmatched key 5, yet each keeps its own outer
  // row with an empty rname.
  EXPECT_EQ(ColumnText(joined, kLeft), "c a b");
  EXPECT_EQ(ColumnText(joined, kRight), "x  ");
  // The inner join drops both key-5 rows and leaves only (c,x).
  EXPECT_EQ(left.Join(MakeView({kId}, {}), right, false).Size(), 1);
}

TEST(Join, keeps_its_pairs_and_reads_no_row_the_views_lost) {
  View left = MakeView({kId, kLeft}, {{"2", "a"}, {"2", "b"}});
  View right = MakeView({kId, kRight}, {{"2", "x"}});
  View joined = left.Join(MakeView({kId}, {}), right, false);
  CellRef(joined.RowAt(0).AsCursor(), kLeft).SetString("written");
  left.RemoveRows(1, 1);
  right.RemoveRows(0, 1);
  // Both pairs outlive their source rows. Row 0 still reads a despite the write through the join,
  // row 1 reads empty for the removed b, and both rnames read empty for the removed x.
  EXPECT_EQ(ColumnText(joined, kLeft), "a ");
  EXPECT_EQ(ColumnText(joined, kRight), " ");
}

// A join against a nested loop over random keys with many repeats on both sides.
TEST(Join, matches_a_nested_loop) {
  // A fixed seed gives every run the same keys.
  std::mt19937 random(5);
  for (bool outer : {false, true}) {
    for (int size : {0, 1, 7, 60}) {
      View left, right;
      for (int i = 0; i < size; ++i) {
        Row row;
        // Keys run from 0 to 8, so 60 rows per side repeat each key several times.
        row[kId].SetInt(static_cast<int>(random() % 9));
        row[kLeft].SetString("l" + std::to_string(i));
        left.AppendRow(row.AsRowRef());
        Row other;
        other[kId].SetInt(static_cast<int>(random() % 9));
        other[kRight].SetString("r" + std::to_string(i));
        right.AppendRow(other.AsRowRef());
      }
      // (id, left name, right name), in key order then by names.
      std::vector<std::tuple<int, std::string, std::string>> expected, actual;
      for (int l = 0; l < left.Size(); ++l) {
        const int id = CellRef(left.RowAt(l).AsCursor(), kId).GetInt();
        const std::string lname = CellRef(left.RowAt(l).AsCursor(), kLeft).GetString();
        bool matched = false;
        for (int r = 0; r < right.Size(); ++r) {
          if (CellRef(right.RowAt(r).AsCursor(), kId).GetInt() != id) continue;
          expected.emplace_back(id, lname, CellRef(right.RowAt(r).AsCursor(), kRight).GetString());
          matched = true;
        }
        // An unmatched left row yields a single outer row with an empty right name.
        if (!matched && outer) expected.emplace_back(id, lname, "");
      }
      View joined = left.Join(MakeView({kId}, {}), right, outer);
      for (int r = 0; r < joined.Size(); ++r) {
        const Cursor at = joined.RowAt(r).AsCursor();
        actual.emplace_back(CellRef(at, kId).GetInt(), CellRef(at, kLeft).GetString(),
                            CellRef(at, kRight).GetString());
      }
      // The join orders by key, then left rows by their sort, then right rows by theirs.
      EXPECT_TRUE(std::is_sorted(actual.begin(), actual.end(),
                                 [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); }));
      // Only key order is checked directly, since order within a key depends on the views' sorts;
      // both lists are fully sorted and compared as multisets.
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
      EXPECT_EQ(actual, expected) << size << " rows, outer " << outer;
    }
  }
}

}  // namespace
}  // namespace lodex
