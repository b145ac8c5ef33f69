// Ordered views: a base kept in key order with rows unique by key.
#include "engine/query/remapping/ordered_viewer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/remapping_support.h"
#include "tests/engine/soak.h"

namespace lodex {
namespace {

using testing_support::KeyOnly;
using testing_support::KeyRow;
using testing_support::KeyValues;
using testing_support::kKey;
using testing_support::kValue;
using testing_support::PairsOf;

using Pairs = std::vector<std::pair<int, std::string>>;

// Each case inserts through the ordered view, always at the end position, so the resulting key
// order and the replacement of a repeated key must come from the view itself and not from the
// position requested.
TEST(OrderedView, insertions_land_in_key_order_and_an_existing_key_is_replaced) {
  struct Case {
    const char* name;
    Pairs inserted;
    Pairs expected;
  };
  const Case cases[] = {
      {"ascending", {{1, "a"}, {2, "b"}, {3, "c"}}, {{1, "a"}, {2, "b"}, {3, "c"}}},
      {"descending", {{3, "c"}, {2, "b"}, {1, "a"}}, {{1, "a"}, {2, "b"}, {3, "c"}}},
      {"replaced", {{2, "b"}, {1, "a"}, {2, "B"}}, {{1, "a"}, {2, "B"}}},
      // Non-key values below the defaults do not hide a key from the search.
      {"replaced_with_a_larger_value", {{5, "a"}, {5, "z"}, {4, "y"}}, {{4, "y"}, {5, "z"}}},
      {"negative_keys", {{0, "z"}, {-3, "x"}, {-1, "y"}, {-3, "w"}}, {{-3, "w"}, {-1, "y"}, {0, "z"}}},
  };
  for (const Case& c : cases) {
    View base = KeyValues();
    // The ordered view writes through to base, which is why every check below reads base rather
    // than the view.
    View ordered = base.Ordered(1);
    for (const auto& [k, v] : c.inserted) ordered.InsertRows(ordered.Size(), KeyRow(k, v).AsRowRef());
    EXPECT_EQ(PairsOf(base), c.expected) << c.name;
  }
}

TEST(OrderedView, insertions_replace_by_the_key_columns_only) {
  const Property id('I', "id");
  const Property rank('I', "rank");
  View base;
  base.AddProperty(id);
  base.AddProperty(rank);
  View ordered = base.Ordered(1);
  // Keys repeat with different ranks. The second insert of key 1 replaces rank -5 with 9, and key
  // 2 ends with -8, so two rows remain even though every insert asks for position 0.
  for (const auto& [k, r] : std::vector<std::pair<int, int>>{{1, -5}, {2, 7}, {1, 9}, {2, -8}}) {
    Row row;
    row[id].SetInt(k);
    row[rank].SetInt(r);
    ordered.InsertRows(0, row.AsRowRef());
  }
  ASSERT_EQ(base.Size(), 2);
  EXPECT_EQ(CellRef(base.RowAt(0).AsCursor(), rank).GetInt(), 9);
  EXPECT_EQ(CellRef(base.RowAt(1).AsCursor(), rank).GetInt(), -8);
}

TEST(OrderedView, a_key_change_moves_the_row_and_replaces_a_row_with_that_key) {
  struct Case {
    int row;
    int newKey;
    Pairs expected;
  };
  // Base keys are 10, 20, 30. Row 0 set to 25 lands between 20 and 30. Row 2 set to 5 moves to the
  // front. Row 0 set to 30 replaces the "c" row. Row 1 set to 20 keeps its own key and changes
  // nothing.
  for (const Case& c : {Case{0, 25, {{20, "b"}, {25, "a"}, {30, "c"}}}, Case{2, 5, {{5, "c"}, {10, "a"}, {20, "b"}}},
                        Case{0, 30, {{20, "b"}, {30, "a"}}}, Case{1, 20, {{10, "a"}, {20, "b"}, {30, "c"}}}}) {
    View base = KeyValues({{10, "a"}, {20, "b"}, {30, "c"}});
    View ordered = base.Ordered(1);
    CellRef(ordered.RowAt(c.row).AsCursor(), kKey).SetInt(c.newKey);
    EXPECT_EQ(PairsOf(base), c.expected) << "row " << c.row << " to " << c.newKey;
  }
}

TEST(OrderedView, lookups_narrow_to_the_row_with_the_key) {
  View base = KeyValues({{10, "a"}, {20, "b"}, {30, "c"}});
  View ordered = base.Ordered(1);
  struct Case {
    Row criteria;
    int restricted, first, count;
    int found;
  };
  Row byValue;
  byValue[kValue].SetString("c");
  // A key alone narrows the range to its row, or to an empty range with -1 when the key is absent.
  // Criteria without the key column leave the range 0..3 untouched, yet Find still reaches row 2.
  for (const Case& c : {Case{KeyOnly(20), 0, 1, 1, 1}, Case{KeyOnly(25), -1, 0, 0, -1}, Case{KeyRow(30, "c"), 0, 2, 1, 2},
                        Case{byValue, 0, 0, 3, 2}}) {
    // Restrict narrows first and count in place, so both start as the whole view.
    int first = 0;
    int count = ordered.Size();
    EXPECT_EQ(ordered.Restrict(c.criteria.AsRowRef(), first, count), c.restricted);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ordered.Find(c.criteria.AsRowRef()), c.found);
  }
}

// Random insertions, removals, key changes and lookups against a std::map.
void RunOrderedModel(unsigned seed, int targetRows) {
  std::mt19937 random(seed);
  View base = KeyValues();
  View ordered = base.Ordered(1);
  std::map<int, std::string> model;
  // Keys fall in -targetRows..targetRows-1, for example -40..39 when targetRows is 40, so repeated
  // keys are common and replacement is exercised.
  const int keySpace = targetRows * 2;
  for (int step = 0; step < targetRows * 3; ++step) {
    const int key = static_cast<int>(random() % keySpace) - targetRows;
    const std::string value = "v" + std::to_string(step);
    const int size = static_cast<int>(model.size());
    // Of ten outcomes, five insert, two remove, one changes a key and two look up. An empty model
    // always inserts, because the other branches need a row to pick.
    const int choice = static_cast<int>(random() % 10);
    if (choice < 5 || size == 0) {
      // The requested position is random, so only the view's own ordering can keep the rows
      // matched with the map.
      ordered.InsertRows(static_cast<int>(random() % (size + 1)), KeyRow(key, value).AsRowRef());
      model[key] = value;
    } else if (choice < 7) {
      const int at = static_cast<int>(random() % size);
      // std::map iterates in key order, so the model's index at names the same row as the view's
      // row at.
      auto it = std::next(model.begin(), at);
      // The count is clamped to the rows left from at: with size 5 and at 4, count is 1.
      const int count = std::min(size - at, 1 + static_cast<int>(random() % 3));
      ordered.RemoveRows(at, count);
      model.erase(it, std::next(it, count));
    } else if (choice < 8) {
      const int at = static_cast<int>(random() % size);
      auto it = std::next(model.begin(), at);
      const std::string moved = it->second;
      model.erase(it);
      // Assigning into the model overwrites any entry already holding the new key, mirroring the
      // replacement in the view.
      model[key] = moved;
      CellRef(ordered.RowAt(at).AsCursor(), kKey).SetInt(key);
    } else {
      const auto it = model.find(key);
      // The expected index is the key's rank in the map, or -1 when the key is missing.
      const int expected = it == model.end() ? -1 : static_cast<int>(std::distance(model.begin(), it));
      ASSERT_EQ(ordered.Find(KeyOnly(key).AsRowRef()), expected) << "seed " << seed << " step " << step;
    }
    ASSERT_EQ(ordered.Size(), static_cast<int>(model.size())) << "seed " << seed << " step " << step;
  }
  // After all steps the whole base must equal the map, values included.
  ASSERT_EQ(PairsOf(base), Pairs(model.begin(), model.end())) << "seed " << seed;
}

TEST(OrderedViewModel, random_changes_match_a_map) {
  const int seeds = testing_support::SoakSeeds(30);
  // Runs use seeds from 1 upward, with row targets growing by 10 per seed, followed by one larger
  // run with seed 0.
  for (int seed = 1; seed <= seeds; ++seed) RunOrderedModel(seed, 30 + seed * 10);
  RunOrderedModel(0, testing_support::SoakRows(2000));
}

}  // namespace
}  // namespace lodex
