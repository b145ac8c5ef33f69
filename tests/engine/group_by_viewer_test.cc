// Grouped views: one row per distinct key, with the group's rows or their count.
#include "engine/query/composite/group_by_viewer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

// kMissing is never in the base, so any grouping on it reads its default.
const Property kName('S', "name");
const Property kN('I', "n");
const Property kRows('V', "rows");
const Property kCount('I', "count");
const Property kMissing('I', "missing");

// Rows named b, a, B, a with n = 1 .. 4.
View Named() { return MakeView({kName, kN}, {{"b", "1"}, {"a", "2"}, {"B", "3"}, {"a", "4"}}); }

// Groups come in key order, a then b; each group's rows keep only the n column, for example a's
// are n=2 and n=4.
TEST(GroupBy, gives_one_row_per_key_with_the_group_rows_without_the_key) {
  View groups = Named().GroupBy(MakeView({kName}, {}), kRows);
  EXPECT_EQ(Layout(groups), "name:S rows:V");
  // Texts compare without regard to case: b and B form one group.
  EXPECT_EQ(ColumnText(groups, kName), "a b");
  EXPECT_EQ(ColumnText(groups, kRows), "[(n=2;)(n=4;)] [(n=1;)(n=3;)]");
}

// The key groups without regard to case, so b and B count together: 2 rows each.
TEST(GroupBy, count_by_gives_the_number_of_rows_per_key) {
  View counts = Named().CountBy(MakeView({kName}, {}), kCount);
  EXPECT_EQ(Layout(counts), "name:S count:I");
  EXPECT_EQ(ColumnText(counts, kCount), "2 2");
}

// missing reads 0 in every row, so the groups are formed by name alone.
TEST(GroupBy, a_key_the_base_lacks_reads_as_its_default_and_groups_nothing) {
  View counts = Named().CountBy(MakeView({kMissing, kName}, {}), kCount);
  EXPECT_EQ(Layout(counts), "missing:I name:S count:I");
  EXPECT_EQ(ColumnText(counts, kMissing), "0 0");
  EXPECT_EQ(ColumnText(counts, kName), "a b");
}

// A text result column cannot hold a group's rows, so each of the two groups reads "", which
// prints as a single space.
TEST(GroupBy, a_result_of_another_type_reads_as_its_default) {
  const Property text('S', "text");
  EXPECT_EQ(ColumnText(Named().GroupBy(MakeView({kName}, {}), text), text), " ");
}

// After removing the first 3 rows, only (a, 4) remains in the base. The grouped view still shows 2
// groups; the b group's key reads empty and lost rows read n=0, while the counts stay as they were
// first computed.
TEST(GroupBy, keeps_its_groups_when_the_base_shrinks_and_reads_no_row_it_lost) {
  View base = Named();
  View groups = base.GroupBy(MakeView({kName}, {}), kRows);
  View counts = base.CountBy(MakeView({kName}, {}), kCount);
  base.RemoveRows(0, 3);
  EXPECT_EQ(groups.Size(), 2);
  EXPECT_EQ(ColumnText(groups, kName), "a ");
  EXPECT_EQ(ColumnText(groups, kRows), "[(n=4;)(n=0;)] [(n=0;)(n=0;)]");
  EXPECT_EQ(ColumnText(counts, kCount), "2 2");
}

// Sorting on the rows column compares two group subviews at once, so each one handed out must
// still be readable while the other is in use.
TEST(GroupBy, subviews_handed_out_stay_valid_for_comparisons) {
  // Sorting the groups compares two group subviews at a time.
  View sorted = Named().GroupBy(MakeView({kName}, {}), kRows).SortBy(MakeView({kRows}, {}));
  EXPECT_EQ(ColumnText(sorted, kName), "b a");
}

// Group counts against a plain count, over keys with long runs and single rows, for many sizes.
TEST(GroupBy, counts_match_a_plain_count_for_runs_of_any_length) {
  // A fixed seed makes every run build the same rows.
  std::mt19937 random(11);
  for (int size : {0, 1, 2, 3, 4, 5, 6, 7, 9, 16, 33, 100, 1000}) {
    for (int distinct : {1, 2, 5, 50}) {
      View base;
      std::map<int, int> expected;
      for (int i = 0; i < size; ++i) {
        // Keys fall in 0..distinct-1, and std::map iterates them in ascending order, which is the
        // order expected from the grouped view.
        const int key = static_cast<int>(random() % distinct);
        ++expected[key];
        Row row;
        row[kN].SetInt(key);
        base.AppendRow(row.AsRowRef());
      }
      std::string keys, counts;
      for (const auto& [key, count] : expected) {
        keys += (keys.empty() ? "" : " ") + std::to_string(key);
        counts += (counts.empty() ? "" : " ") + std::to_string(count);
      }
      View grouped = base.CountBy(MakeView({kN}, {}), kCount);
      EXPECT_EQ(ColumnText(grouped, kN), keys) << size << " rows, " << distinct << " keys";
      EXPECT_EQ(ColumnText(grouped, kCount), counts) << size << " rows, " << distinct << " keys";
    }
  }
}

}  // namespace
}  // namespace lodex
