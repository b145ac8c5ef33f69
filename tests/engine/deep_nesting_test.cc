// Rows nested as deep as a table may lie: a recursive structure whose every row holds the next
// level in a subview. Commits, releases and loads walk nested tables one level at a time, so the
// depth is bounded (kMaxNesting levels below the root) instead of the stack running out.
#include <gtest/gtest.h>

#include "engine/table/field.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

const Property kSub('V', "sub");
const Property kX('I', "x");

View SubviewOf(const View& view) { return CellRef(view.RowAt(0).AsCursor(), kSub).GetView(); }

// Fills `top` with a chain of `levels` tables of one row each (top included); returns the empty
// table below the last of them.
View FillChain(View top, int levels) {
  View view = top;
  for (int level = 1; level <= levels; ++level) {
    EXPECT_TRUE(view.SetSize(1)) << "level " << level;
    CellRef(view.RowAt(0).AsCursor(), kX).SetInt(level);
    view = SubviewOf(view);
  }
  return view;
}

// The number of levels holding a row, and the sum of their x values.
std::pair<int, int64_t> WalkChain(View view) {
  int levels = 0;
  int64_t sum = 0;
  for (; view.Size() > 0; view = SubviewOf(view)) {
    ++levels;
    sum += CellRef(view.RowAt(0).AsCursor(), kX).GetInt();
  }
  return {levels, sum};
}

TEST(DeepNesting, a_chain_as_deep_as_allowed_commits_releases_and_reloads) {
  testing_support::TempFile file;
  const int64_t sum = int64_t{kMaxNesting} * (kMaxNesting + 1) / 2;
  {
    Storage storage(file.Path(), kReadWrite);
    View below = FillChain(storage.GetAs("t[x:I,sub[^]]"), kMaxNesting);
    EXPECT_TRUE(LiesTooDeep(*below.GetSequence()));
    EXPECT_FALSE(below.SetSize(1)) << "no table lies deeper than kMaxNesting levels";
    EXPECT_FALSE(below.InsertRows(0, Row().AsRowRef()));
    EXPECT_EQ(below.Size(), 0);
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ(WalkChain(storage.ViewNamed("t")), std::make_pair(kMaxNesting, sum));
  }
  Storage storage(file.Path(), kReadWrite);
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(WalkChain(storage.ViewNamed("t")), std::make_pair(kMaxNesting, sum));
  // A read-write commit walks every table of the tree before it places anything.
  CellRef(storage.ViewNamed("t").RowAt(0).AsCursor(), kX).SetInt(0);
  EXPECT_TRUE(storage.Commit());
}

TEST(DeepNesting, a_copy_that_would_pass_the_depth_is_refused_and_changes_nothing) {
  Storage storage;
  View top = storage.GetAs("t[x:I,sub[^]]");
  View deepest = FillChain(top, kMaxNesting - 1);
  View other = storage.GetAs("u[x:I,sub[^]]");
  FillChain(other, 2);
  ASSERT_TRUE(deepest.SetSize(1));
  EXPECT_FALSE(CellRef(deepest.RowAt(0).AsCursor(), kSub).SetView(other));
  EXPECT_EQ(WalkChain(top).first, kMaxNesting);
  EXPECT_EQ(SubviewOf(deepest).Size(), 0);
}

}  // namespace
}  // namespace lodex
