// Blocked views: one large view kept as blocks of rows in the subviews of a
// base view.
#include "engine/query/remapping/blocked_viewer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/db/view.h"
#include "tests/engine/remapping_support.h"
#include "tests/engine/soak.h"
#include "tests/engine/temp_file.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::KeyAt;
using testing_support::KeyRow;
using testing_support::kKey;
using testing_support::kValue;

// Each row of the base holds one block as a subview under this property; the last row's subview is
// the separator block.
const Property kBlocks('V', "_B");

// A base whose blocks hold (k, v) rows, as a stored view describes it.
View BlockBase(Storage& storage) { return storage.GetAs("blocks[_B[k:I,v:S]]"); }

// Returns the subview of base row `row`, whether a data block or the separator block.
View BlockAt(const View& base, int row) { return CellRef(base.RowAt(row).AsCursor(), kBlocks).GetView(); }

// The sizes of the data blocks, then of the separator block.
std::vector<int> BlockSizes(const View& base) {
  std::vector<int> sizes;
  for (int row = 0; row < base.Size(); ++row) sizes.push_back(BlockAt(base, row).Size());
  return sizes;
}

// Reads keys through the view's own row access; KeysThroughBlocks reads the same keys from the
// subviews directly, and the tests expect both to give the same sequence.
std::vector<int> KeysOf(const View& view) {
  std::vector<int> keys;
  for (int row = 0; row < view.Size(); ++row) keys.push_back(KeyAt(view, row));
  return keys;
}

// The view's rows in order: block 0, separator 0, block 1, ...
std::vector<int> KeysThroughBlocks(const View& base) {
  // With n data blocks the separator block holds n-1 rows, and separator i lies between block i
  // and block i+1, so none follows the last block. For example, sizes {999, 1, 1} read as block
  // 0's 999 keys, then separator key 999, then block 1's key 1000.
  std::vector<int> keys;
  const int blocks = base.Size() - 1;
  const View separators = BlockAt(base, blocks);
  for (int block = 0; block < blocks; ++block) {
    for (int k : KeysOf(BlockAt(base, block))) keys.push_back(k);
    if (block + 1 < blocks) keys.push_back(KeyAt(separators, block));
  }
  return keys;
}

// Appends keys from..from+count-1, each with value "v", and returns the view so a call can wrap
// base.Blocked() directly.
View AppendKeys(View blocked, int from, int count) {
  for (int k = from; k < from + count; ++k) blocked.AppendRow(KeyRow(k, "v").AsRowRef());
  return blocked;
}

std::vector<int> Sequence(int from, int count) {
  std::vector<int> keys(count);
  std::iota(keys.begin(), keys.end(), from);
  return keys;
}

// One separator between two blocks, and no block above 1001 rows (the tails
// cut from a block above 1999 rows).
void ExpectBlocksInBounds(const View& base) {
  const std::vector<int> sizes = BlockSizes(base);
  // The separator block's size must be the number of data blocks less one, which is sizes.size() -
  // 2, since `sizes` also counts the separator block itself.
  EXPECT_EQ(sizes.back(), static_cast<int>(sizes.size()) - 2);
  for (size_t block = 0; block + 1 < sizes.size(); ++block) EXPECT_LE(sizes[block], 1001) << "block " << block;
}

TEST(BlockedView, over_an_empty_base_gets_a_block_and_the_separator_block) {
  Storage storage;
  View base = BlockBase(storage);
  View blocked = base.Blocked();
  EXPECT_EQ(blocked.Size(), 0);
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{0, 0}));
  EXPECT_EQ(blocked.PropertyCount(), 2);
  EXPECT_EQ(blocked.PropertyAt(0).Name(), "k");
}

TEST(BlockedView, appends_fill_blocks_of_999_rows_each_followed_by_a_separator) {
  struct Case {
    int rows;
    std::vector<int> sizes;
  };
  // 2500 rows give 999, separator, 999, separator, 500. 4000 rows give three blocks of 999 and
  // three separators, which leave 1000 rows for the last block without a split.
  for (const Case& c : {Case{999, {999, 0}}, Case{1000, {1000, 0}}, Case{1001, {999, 1, 1}},
                        Case{2500, {999, 999, 500, 2}}, Case{4000, {999, 999, 999, 1000, 3}}}) {
    Storage storage;
    View base = BlockBase(storage);
    View blocked = AppendKeys(base.Blocked(), 0, c.rows);
    EXPECT_EQ(BlockSizes(base), c.sizes) << c.rows << " rows";
    EXPECT_EQ(KeysOf(blocked), Sequence(0, c.rows));
    EXPECT_EQ(KeysThroughBlocks(base), Sequence(0, c.rows));
  }
}

TEST(BlockedView, reads_and_writes_reach_block_rows_and_separator_rows) {
  Storage storage;
  View base = BlockBase(storage);
  View blocked = AppendKeys(base.Blocked(), 0, 2100);
  // Rows 999 and 1999 are separators, and 998/1000 and 1998/2000 are their neighbours inside
  // blocks, so the writes touch both sides of each boundary.
  for (int row : {0, 998, 999, 1000, 1998, 1999, 2000, 2099}) {
    CellRef(blocked.RowAt(row).AsCursor(), kValue).SetString("w" + std::to_string(row));
  }
  for (int row : {0, 998, 999, 1000, 1998, 1999, 2000, 2099}) {
    EXPECT_EQ(std::string(CellRef(blocked.RowAt(row).AsCursor(), kValue).GetString()), "w" + std::to_string(row));
    EXPECT_EQ(KeyAt(blocked, row), row);
  }
  // 2100 rows make three data blocks, so base row 3 is the separator block, and its row 1 is view
  // row 1999.
  EXPECT_EQ(std::string(CellRef(BlockAt(base, 3).RowAt(1).AsCursor(), kValue).GetString()), "w1999");
}

TEST(BlockedView, insertions_in_the_middle_split_blocks_at_half) {
  Storage storage;
  View base = BlockBase(storage);
  View blocked = base.Blocked();
  std::vector<int> expected;
  for (int k = 0; k < 1001; ++k) {
    blocked.InsertRows(0, KeyRow(k, "v").AsRowRef());
    expected.insert(expected.begin(), k);
  }
  // 1001 rows inserted at the front give two blocks of 500 and one separator row.
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{500, 500, 1}));
  EXPECT_EQ(KeysOf(blocked), expected);
  // A bulk insertion above 1999 rows first cuts tails of 1001 rows.
  Row row = KeyRow(-1, "bulk");
  blocked.InsertRows(250, row.AsRowRef(), 2600);
  // The data blocks sum to 3597, and the four separators bring the total to 3601, which is 1001 +
  // 2600.
  EXPECT_EQ(BlockSizes(base), (std::vector<int>{548, 547, 1001, 1001, 500, 4}));
  EXPECT_EQ(blocked.Size(), 3601);
  EXPECT_EQ(KeyAt(blocked, 249), expected[249]);
  // The 2600 copies go in at row 250, so the old row 250 moves to 2850 while row 249 stays where
  // it was.
  EXPECT_EQ(KeyAt(blocked, 250 + 2600), expected[250]);
}

// `rows` are appended first with keys 0..rows-1, then `count` rows are removed starting at
// `first`.
struct RemovalCase {
  const char* name;
  int rows;
  int first;
  int count;
};

class BlockedRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(BlockedRemoval, keeps_every_remaining_row_in_order_and_blocks_in_bounds) {
  const RemovalCase& c = GetParam();
  Storage storage;
  View base = BlockBase(storage);
  View blocked = AppendKeys(base.Blocked(), 0, c.rows);
  blocked.RemoveRows(c.first, c.count);
  std::vector<int> expected = Sequence(0, c.rows);
  // The expected keys are the same erase applied to a plain sequence.
  expected.erase(expected.begin() + c.first, expected.begin() + c.first + c.count);
  EXPECT_EQ(KeysOf(blocked), expected);
  EXPECT_EQ(KeysThroughBlocks(base), expected);
  ExpectBlocksInBounds(base);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedRemoval,
    testing::Values(RemovalCase{"inside_one_block", 3000, 10, 20}, RemovalCase{"one_separator", 3000, 999, 1},
                    RemovalCase{"across_one_separator", 3000, 990, 20},
                    RemovalCase{"separator_and_whole_blocks", 5000, 500, 3000},
                    RemovalCase{"from_a_separator_over_whole_blocks", 5000, 999, 2001},
                    RemovalCase{"whole_blocks_to_the_end", 5000, 1500, 3500},
                    RemovalCase{"everything", 5000, 0, 5000}, RemovalCase{"all_but_the_first", 3000, 1, 2999},
                    RemovalCase{"leaving_a_small_block", 2500, 1000, 1200}),
    [](const auto& info) { return info.param.name; });

TEST(BlockedView, a_stored_blocked_view_reads_the_same_after_reopening) {
  testing_support::TempFile file;
  std::string before;
  {
    Storage storage(file.Path(), kReadWrite);
    View blocked = AppendKeys(BlockBase(storage).Blocked(), 0, 2500);
    // Removing rows 100..149 leaves key row+50 at every row from 100 on. The insert at 1500 does
    // not touch the first 1000 rows, so after they are removed the first key is 1050.
    blocked.RemoveRows(100, 50);
    blocked.InsertRows(1500, KeyRow(-7, "middle").AsRowRef());
    before = Dump(blocked);
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file.Path(), kReadWrite);
  // After reopening, the base is found by name and Blocked() is built again over its stored
  // blocks.
  View blocked = storage.ViewNamed("blocks").Blocked();
  EXPECT_EQ(Dump(blocked), before);
  blocked.RemoveRows(0, 1000);
  EXPECT_EQ(blocked.Size(), 2500 - 50 + 1 - 1000);
  EXPECT_EQ(KeyAt(blocked, 0), 1050);
}

// Random insertions and removals of single rows and ranges, and cell writes,
// against a vector.
void RunBlockedModel(unsigned seed, int targetRows) {
  std::mt19937 random(seed);
  Storage storage;
  View base = BlockBase(storage);
  View blocked = base.Blocked();
  std::vector<int> model;
  // Each step applies one change to both the blocked view and the model, so the two stay in step.
  const int steps = targetRows * 2;
  for (int step = 0; step < steps; ++step) {
    const int size = static_cast<int>(model.size());
    const int choice = static_cast<int>(random() % 1000);
    // An empty model forces an insert, so the remove and write branches below always have a row to
    // pick.
    if (choice < 550 || size == 0) {
      // Now and then many copies at once, or an append.
      const int at = choice < 100 ? size : static_cast<int>(random() % (size + 1));
      const int count = choice < 3 ? 1 + static_cast<int>(random() % 2500) : 1;
      blocked.InsertRows(at, KeyRow(step, "v").AsRowRef(), count);
      // The key records the step, so each row in the model shows which insertion made it.
      model.insert(model.begin() + at, count, step);
    } else if (choice < 850) {
      const int at = static_cast<int>(random() % size);
      // Only choices 550-554 remove a range. It holds up to 3000 rows and never runs past the rows
      // after `at`.
      const int count = choice < 555 ? 1 + static_cast<int>(random() % std::min(size - at, 3000)) : 1;
      blocked.RemoveRows(at, count);
      model.erase(model.begin() + at, model.begin() + at + count);
    } else {
      const int at = static_cast<int>(random() % size);
      // Writes store a negative key, which cannot match the key of any insertion.
      CellRef(blocked.RowAt(at).AsCursor(), kKey).SetInt(-step);
      model[at] = -step;
    }
    // The size is checked after every step, so a failure names the first step where the view and
    // the model differ.
    ASSERT_EQ(blocked.Size(), static_cast<int>(model.size())) << "seed " << seed << " step " << step;
  }
  ASSERT_EQ(KeysOf(blocked), model) << "seed " << seed;
  ASSERT_EQ(KeysThroughBlocks(base), model) << "seed " << seed;
  // Only after all steps are the full key order and the block bounds compared.
  ExpectBlocksInBounds(base);
}

TEST(BlockedViewModel, random_changes_match_a_vector) {
  // Seeds from 1 up run with 500 + 200 × seed target rows. Seed 0 then runs once more with the row
  // count SoakRows gives.
  const int seeds = testing_support::SoakSeeds(12);
  for (int seed = 1; seed <= seeds; ++seed) RunBlockedModel(seed, 500 + seed * 200);
  RunBlockedModel(0, testing_support::SoakRows(12000));
}

}  // namespace
}  // namespace lodex
