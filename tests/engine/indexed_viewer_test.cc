// Indexed views: a base with a map view of its row numbers in key order.
#include "engine/query/remapping/indexed_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/remapping_support.h"
#include "tests/engine/soak.h"

namespace lodex {
namespace {

using testing_support::KeyAt;
using testing_support::KeyOnly;
using testing_support::KeyRow;
using testing_support::KeyValues;
using testing_support::kKey;
using testing_support::kValue;
using testing_support::PairsOf;

using Pairs = std::vector<std::pair<int, std::string>>;

// The map's one property, holding base row numbers that Entries reads with GetInt.
const Property kEntry('I', "row");

View KeyProperties() {
  View keys;
  keys.AddProperty(kKey);
  return keys;
}

View EmptyMap() {
  View map;
  map.AddProperty(kEntry);
  return map;
}

// The map's row numbers in map order, that is, base rows in key order.
std::vector<int> Entries(const View& map) {
  std::vector<int> rows;
  for (int i = 0; i < map.Size(); ++i) rows.push_back(CellRef(map.RowAt(i).AsCursor(), kEntry).GetInt());
  return rows;
}

// The map lists every base row once, in ascending key order.
void ExpectMapInKeyOrder(const View& base, const View& map) {
  std::vector<int> rows = Entries(map);
  ASSERT_EQ(static_cast<int>(rows.size()), base.Size());
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_LE(KeyAt(base, rows[i - 1]), KeyAt(base, rows[i])) << "entry " << i;
  // Sorted, the entries must be exactly 0 to Size - 1, so each base row appears once and none is
  // missing.
  std::sort(rows.begin(), rows.end());
  for (int i = 0; i < base.Size(); ++i) ASSERT_EQ(rows[i], i);
}

// Keys 30, 10, 20, 10 in rows 0 to 3 sort as 10 (row 1), 10 (row 3), 20 (row 2), 30 (row 0), equal
// keys keeping base order. The indexed view shows rows in base order. Writing 7 into the map and
// indexing again leaves the 7, so a map already of the base's size is not rebuilt.
TEST(IndexedView, builds_the_map_in_key_order_and_reuses_a_map_of_the_right_size) {
  View base = KeyValues({{30, "a"}, {10, "b"}, {20, "c"}, {10, "d"}});
  View map = EmptyMap();
  View indexed = base.Indexed(map, KeyProperties(), true);
  EXPECT_EQ(Entries(map), (std::vector<int>{1, 3, 2, 0}));
  EXPECT_EQ(PairsOf(indexed), PairsOf(base));
  CellRef(map.RowAt(0).AsCursor(), kEntry).SetInt(7);
  base.Indexed(map, KeyProperties(), true);
  EXPECT_EQ(Entries(map), (std::vector<int>{7, 3, 2, 0}));
}

// Keys 2 and 1: the map's first entry is row 1, the row of the smaller key.
TEST(IndexedView, a_map_without_properties_gets_one) {
  View base = KeyValues({{2, "a"}, {1, "b"}});
  View map;
  base.Indexed(map, KeyProperties(), false);
  ASSERT_EQ(map.PropertyCount(), 1);
  EXPECT_EQ(CellRef(map.RowAt(0).AsCursor(), map.PropertyAt(0)).GetInt(), 1);
}

TEST(IndexedView, insertions_replace_or_go_before_the_next_key_and_keep_the_map) {
  struct Case {
    const char* name;
    Row inserted;
    Pairs expected;
  };
  // Base keys 30, 10, 20; InsertRows' position 0 plays no part. A new key goes before the row with
  // the next larger key (15 before 20, 5 before 10), a key larger than all goes last, an existing
  // key has its value replaced, and an empty Row reads as key 0 with value "".
  const Case cases[] = {
      {"new_key_in_the_middle", KeyRow(15, "x"), {{30, "a"}, {10, "b"}, {15, "x"}, {20, "c"}}},
      {"largest_key_at_the_end", KeyRow(40, "x"), {{30, "a"}, {10, "b"}, {20, "c"}, {40, "x"}}},
      {"smallest_key", KeyRow(5, "x"), {{30, "a"}, {5, "x"}, {10, "b"}, {20, "c"}}},
      {"existing_key", KeyRow(20, "x"), {{30, "a"}, {10, "b"}, {20, "x"}}},
      {"row_without_the_key", Row(), {{30, "a"}, {0, ""}, {10, "b"}, {20, "c"}}},
  };
  for (const Case& c : cases) {
    View base = KeyValues({{30, "a"}, {10, "b"}, {20, "c"}});
    View map = EmptyMap();
    View indexed = base.Indexed(map, KeyProperties(), true);
    indexed.InsertRows(0, c.inserted.AsRowRef());
    EXPECT_EQ(PairsOf(base), c.expected) << c.name;
    ExpectMapInKeyOrder(base, map);
  }
}

TEST(IndexedView, key_changes_and_removals_keep_the_map) {
  View base = KeyValues({{30, "a"}, {10, "b"}, {20, "c"}, {40, "d"}});
  View map = EmptyMap();
  View indexed = base.Indexed(map, KeyProperties(), true);
  // Row 1's key 10 becomes 35: keys 30, 35, 20, 40 sort as rows 2, 0, 1, 3, while no row moves in
  // the base. A value change leaves the map as it was, and removing rows 1 and 2 leaves keys 30
  // and 40, renumbered 0 and 1.
  CellRef(indexed.RowAt(1).AsCursor(), kKey).SetInt(35);
  EXPECT_EQ(Entries(map), (std::vector<int>{2, 0, 1, 3}));
  CellRef(indexed.RowAt(1).AsCursor(), kValue).SetString("B");
  EXPECT_EQ(Entries(map), (std::vector<int>{2, 0, 1, 3}));
  indexed.RemoveRows(1, 2);
  EXPECT_EQ(Entries(map), (std::vector<int>{0, 1}));
  EXPECT_EQ(PairsOf(base), (Pairs{{30, "a"}, {40, "d"}}));
}

TEST(IndexedView, lookups_find_the_row_through_the_map) {
  View base = KeyValues({{30, "a"}, {10, "b"}, {20, "c"}});
  View map = EmptyMap();
  View indexed = base.Indexed(map, KeyProperties(), true);
  struct Case {
    Row criteria;
    int restricted, first, count;
    int found;
  };
  Row byValue;
  byValue[kValue].SetString("c");
  // With keys 30, 10, 20, Restrict narrows first and count to the base row holding the key and
  // returns 0 (10 at row 1, 30 at row 0); a missing key gives -1 with count 0; criteria without
  // the key return 0 and leave the whole range, and Find then finds the value's row.
  for (const Case& c : {Case{KeyOnly(10), 0, 1, 1, 1}, Case{KeyOnly(30), 0, 0, 1, 0}, Case{KeyOnly(25), -1, 0, 0, -1},
                        Case{byValue, 0, 0, 3, 2}}) {
    int first = 0;
    int count = indexed.Size();
    EXPECT_EQ(indexed.Restrict(c.criteria.AsRowRef(), first, count), c.restricted);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(indexed.Find(c.criteria.AsRowRef()), c.found);
  }
  // Two rows with one key: the search scans, and finds both.
  CellRef(indexed.RowAt(0).AsCursor(), kKey).SetInt(10);
  // Row 0 now has key 10 too; the value in the criteria tells the two rows apart.
  EXPECT_EQ(indexed.Find(KeyRow(10, "a").AsRowRef()), 0);
  EXPECT_EQ(indexed.Find(KeyRow(10, "b").AsRowRef()), 1);
}

// Random insertions, removals, key and value changes against a vector of
// rows, with the map checked against the rows' keys.
void RunIndexedModel(unsigned seed, int targetRows) {
  std::mt19937 random(seed);
  View base = KeyValues();
  View map = EmptyMap();
  View indexed = base.Indexed(map, KeyProperties(), true);
  Pairs model;
  // Keys come from twice as many values as the target rows, so insertions often hit a key already
  // present.
  const int keySpace = targetRows * 2;
  for (int step = 0; step < targetRows * 3; ++step) {
    const int key = static_cast<int>(random() % keySpace);
    const std::string value = "v" + std::to_string(step);
    const int size = static_cast<int>(model.size());
    const int choice = static_cast<int>(random() % 10);
    const auto sameKey = std::find_if(model.begin(), model.end(), [&](const auto& row) { return row.first == key; });
    // Choices 0-4 insert, 5-6 remove, 7 changes a key, 8 changes a value, 9 looks a key up. An
    // empty model always inserts, which also keeps the random() % size below from dividing by
    // zero.
    if (choice < 5 || size == 0) {
      indexed.InsertRows(0, KeyRow(key, value).AsRowRef());
      if (sameKey != model.end()) {
        sameKey->second = value;
      } else {
        // Before the row with the next larger key (the first of them in key order).
        int at = size;
        int best = 0;
        for (int i = 0; i < size; ++i) {
          // Example: keys 30, 10, 20 and key 15: row 0 (30) is taken first, then row 2 (20) as a
          // smaller key still above 15, so 15 goes in at position 2.
          if (model[i].first > key && (at == size || model[i].first < best)) {
            at = i;
            best = model[i].first;
          }
        }
        model.insert(model.begin() + at, {key, value});
      }
    } else if (choice < 7) {
      const int at = static_cast<int>(random() % size);
      const int count = std::min(size - at, 1 + static_cast<int>(random() % 3));
      indexed.RemoveRows(at, count);
      model.erase(model.begin() + at, model.begin() + at + count);
    } else if (choice < 8 && sameKey == model.end()) {
      const int at = static_cast<int>(random() % size);
      CellRef(indexed.RowAt(at).AsCursor(), kKey).SetInt(key);
      // The row keeps its base position; only the map must follow the new key.
      model[at].first = key;
    } else if (choice < 9) {
      const int at = static_cast<int>(random() % size);
      CellRef(indexed.RowAt(at).AsCursor(), kValue).SetString(value);
      model[at].second = value;
    } else {
      // Keys are unique, so the model's position is the one row Find must return, or -1 if absent.
      const int expected = sameKey == model.end() ? -1 : static_cast<int>(sameKey - model.begin());
      ASSERT_EQ(indexed.Find(KeyOnly(key).AsRowRef()), expected) << "seed " << seed << " step " << step;
    }
    ASSERT_EQ(indexed.Size(), static_cast<int>(model.size())) << "seed " << seed << " step " << step;
  }
  ASSERT_EQ(PairsOf(base), model) << "seed " << seed;
  ExpectMapInKeyOrder(base, map);
}

TEST(IndexedViewModel, random_changes_match_a_vector_and_keep_the_map_sorted) {
  const int seeds = testing_support::SoakSeeds(30);
  // Each seed runs a larger target than the last, then seed 0 makes one long run sized by
  // SoakRows.
  for (int seed = 1; seed <= seeds; ++seed) RunIndexedModel(seed, 30 + seed * 10);
  RunIndexedModel(0, testing_support::SoakRows(1500));
}

}  // namespace
}  // namespace lodex
