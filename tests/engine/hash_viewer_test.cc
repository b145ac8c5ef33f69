// Hash views: rows unique by key, with the hash table kept in a map view.
#include "engine/query/remapping/hash_viewer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/db/view.h"
#include "tests/engine/literal_rows.h"
#include "tests/engine/remapping_support.h"
#include "tests/engine/soak.h"
#include "tests/engine/temp_file.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::KeyAt;
using testing_support::KeyOnly;
using testing_support::KeyRow;
using testing_support::KeyValues;
using testing_support::kKey;
using testing_support::kValue;
using testing_support::PairsOf;
using testing_support::Properties;
using testing_support::ValueAt;

// In the map view, _R holds a slot's base row (negative when unused) and _H its stored hash. In
// the last row, _R counts deleted slots and _H holds the polynomial, as ExpectConsistentTable
// checks.
const Property kSlotRow('I', "_R");
const Property kSlotHash('I', "_H");

int MapInt(const View& map, int row, const Property& prop) {
  return CellRef(map.RowAt(row).AsCursor(), prop).GetInt();
}

// The map holds one row per slot plus the trailing control row, hence the minus one.
int Slots(const View& map) { return map.Size() - 1; }

// Every base row sits in exactly one used slot, under its own hash over its
// first `numKeys` columns; the control row counts the deleted slots and
// carries the table's polynomial.
void ExpectConsistentTable(const View& base, const View& map, int numKeys = 1) {
  const int slots = Slots(map);
  ASSERT_EQ(MapInt(map, slots, kSlotHash), HashPolynomial(slots));
  std::vector<int> seen(base.Size(), 0);
  int deleted = 0;
  std::vector<Property> keys;
  for (int j = 0; j < numKeys; ++j) keys.push_back(base.PropertyAt(j));
  for (int slot = 0; slot < slots; ++slot) {
    const int row = MapInt(map, slot, kSlotRow);
    const int hash = MapInt(map, slot, kSlotHash);
    // Unused slots carry _H 0 for never used or -1 for deleted. Only the -1 ones are counted, to
    // be matched against the control row's _R below.
    if (row < 0) {
      deleted += hash == -1 ? 1 : 0;
      ASSERT_TRUE(hash == 0 || hash == -1) << "slot " << slot;
      continue;
    }
    ASSERT_LT(row, base.Size());
    ++seen[row];
    // The stored hash must equal a fresh HashKey over the base row's key columns, so a stale hash
    // after a key change fails here.
    ASSERT_EQ(hash, HashKey(*base.GetSequence(), row, keys)) << "slot " << slot;
  }
  EXPECT_EQ(MapInt(map, slots, kSlotRow), deleted);
  // Each base row must occupy exactly one slot: none missing and none listed twice.
  for (int row = 0; row < base.Size(); ++row) ASSERT_EQ(seen[row], 1) << "base row " << row;
}

struct SizeCase {
  int64_t minimum;
  int32_t slots;
};

class TableSize : public testing::TestWithParam<SizeCase> {};

TEST_P(TableSize, doubles_from_four_while_at_most_the_minimum) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(HashTableSize(c.minimum), c.slots);
}

// 0 and 3 give the minimum size 4. 4 gives 8 and 8 gives 16 because the size must exceed the
// minimum. (1<<30)-1 gives 1<<30. 1<<30 and larger give 0, as no int32 power of two above them
// exists.
INSTANTIATE_TEST_SUITE_P(Cases, TableSize,
                         testing::Values(SizeCase{0, 4}, SizeCase{3, 4}, SizeCase{4, 8}, SizeCase{8, 16},
                                         SizeCase{1000000, 1048576}, SizeCase{(1 << 30) - 1, 1 << 30},
                                         SizeCase{1 << 30, 0}, SizeCase{int64_t{1} << 32, 0}));

TEST(HashPolynomial, one_per_table_size_and_none_for_other_sizes) {
  // Only powers of two from 4 up get a polynomial, and each shown value lies between the size and
  // twice it, e.g. 4 to 7 and 256 to 285. Sizes 0, 2, 6 and 1000 get 0.
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {4, 7}, {8, 11}, {256, 285}, {1024, 1033}, {65536, 65581}, {1 << 30, 1073741907},
      {0, 0}, {2, 0},  {6, 0},     {1000, 0}};
  for (const auto& [slots, polynomial] : cases) EXPECT_EQ(HashPolynomial(slots), polynomial) << slots;
}

// Long values enter the hash by their first and last 100 bytes only.
TEST(HashKey, long_values_hash_by_their_head_and_tail) {
  const Property data('B', "data");
  struct Case {
    int size;
    int changed;  // the byte that differs between the two values
    bool sameHash;
  };
  // With 300 bytes the hash sees bytes 0 to 99 and 200 to 299, so a change at 150 is missed while
  // 50 and 250 are seen. At 200 bytes head and tail cover everything. At 201 only byte 100 falls
  // between them, so a change at 100 is missed and one at 101 is not.
  for (const Case& c : {Case{300, 150, true}, Case{300, 50, false}, Case{300, 250, false},
                        Case{200, 150, false}, Case{201, 100, true}, Case{201, 101, false}}) {
    std::string a(c.size, 'x');
    std::string b = a;
    b[c.changed] = 'y';
    Row ra, rb;
    ra[data].SetBytes(Bytes(a.data(), c.size, true));
    rb[data].SetBytes(Bytes(b.data(), c.size, true));
    const int32_t ha = HashKey(*ra.AsCursor().sequence, 0, {data});
    const int32_t hb = HashKey(*rb.AsCursor().sequence, 0, {data});
    EXPECT_EQ(ha == hb, c.sameHash) << c.size << " bytes, changed at " << c.changed;
  }
}

TEST(HashKey, is_never_zero_and_minus_one_without_keys) {
  Row empty;
  empty[kValue].SetString("");
  // With no key columns nothing enters the accumulator, and the result still comes out -1 rather
  // than 0.
  EXPECT_EQ(HashKey(*empty.AsCursor().sequence, 0, {}), -1);
  // An absent value leaves the accumulator at 0, which reads as -1.
  EXPECT_EQ(HashKey(*empty.AsCursor().sequence, 0, {kKey}), -1);
}

// Texts hash as they compare: case-insensitively, up to their first zero byte.
TEST(HashKey, texts_that_compare_equal_hash_alike) {
  const Property name('S', "name");
  const Property data('B', "data");
  const std::string longText(300, 'x');
  struct Case {
    Property prop;
    std::string a, b;
    bool sameHash;
  };
  // The cases show that a zero byte ends the text, so "abc\0xyz" hashes as "abc" and "\0" as "".
  // Case is folded both at the head and at the tail of long texts. A 'B' column keeps case, so
  // "Abc" and "abc" differ.
  const Case cases[] = {
      {name, "Abc", "aBC", true},
      {name, "abc", std::string("abc\0xyz", 7), true},
      {name, "", std::string("\0", 1), true},
      {name, longText + "Q", longText + "q", true},
      {name, "a" + longText, "A" + longText, true},
      {name, "abc", "abd", false},
      {data, "Abc", "abc", false},
  };
  for (const Case& c : cases) {
    Row ra, rb;
    if (c.prop.Type() == 'S') {
      ra[c.prop].SetString(c.a);
      rb[c.prop].SetString(c.b);
    } else {
      ra[c.prop].SetBytes(Bytes(c.a.data(), static_cast<int32_t>(c.a.size()), true));
      rb[c.prop].SetBytes(Bytes(c.b.data(), static_cast<int32_t>(c.b.size()), true));
    }
    const int32_t ha = HashKey(*ra.AsCursor().sequence, 0, {c.prop});
    const int32_t hb = HashKey(*rb.AsCursor().sequence, 0, {c.prop});
    EXPECT_EQ(ha == hb, c.sameHash) << c.a << " / " << c.b;
  }
}

TEST(HashView, text_keys_differing_only_in_case_are_one_key) {
  const Property name('S', "name");
  View base = Properties({name, kValue});
  View map;
  // Rows appended through `hashed` land in `base`, and its hash table over the first column is
  // kept in `map`.
  View hashed = base.Hash(map, 1);
  // Five appends carry only two keys once case is ignored, so each repeat overwrites the first row
  // of its key in place. Row 0 ends with the last spelling "oslo" and row 1 with "Bergen".
  for (const char* text : {"Oslo", "bergen", "OSLO", "Bergen", "oslo"}) {
    Row row;
    row[name].SetString(text);
    row[kValue].SetString(text);
    hashed.AppendRow(row.AsRowRef());
  }
  ASSERT_EQ(hashed.Size(), 2);
  EXPECT_EQ(ValueAt(base, 0), "oslo");
  EXPECT_EQ(ValueAt(base, 1), "Bergen");
  // Find returns the base row index or -1; "vik" was never added.
  for (const auto& [text, row] : std::vector<std::pair<const char*, int>>{{"OsLo", 0}, {"BERGEN", 1}, {"vik", -1}}) {
    Row key;
    key[name].SetString(text);
    EXPECT_EQ(hashed.Find(key.AsRowRef()), row) << text;
  }
  ExpectConsistentTable(base, map);
}

// A table stays in its map view; a hash view over another number of keys
// must not take it as its own.
TEST(HashView, a_table_built_over_another_number_of_keys_is_rebuilt) {
  // The table is filled under one key count and then the view is reopened with the other. The
  // stored table must be recognised as foreign and rebuilt, not reused.
  for (const auto& [builtWith, usedWith] : std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}) {
    View base = KeyValues();
    View map;
    View first = base.Hash(map, builtWith);
    for (int k = 0; k < 20; ++k) first.AppendRow(KeyRow(k, "v" + std::to_string(k % 3)).AsRowRef());
    const int rows = base.Size();
    View hashed = base.Hash(map, usedWith);
    ExpectConsistentTable(base, map, usedWith);
    for (int row = 0; row < rows; ++row) {
      // With one key column the criteria carry only the key; with two they need the value as well.
      const Row key = usedWith == 1 ? KeyOnly(KeyAt(base, row)) : KeyRow(KeyAt(base, row), ValueAt(base, row));
      EXPECT_EQ(hashed.Find(key.AsRowRef()), row) << builtWith << " then " << usedWith << " keys, row " << row;
    }
  }
}

TEST(HashView, over_an_empty_base_has_four_empty_slots_and_the_control_row) {
  View map;
  View hashed = KeyValues().Hash(map, 1);
  EXPECT_EQ(hashed.Size(), 0);
  // A fresh table for an empty base has four never-used slots. Its control row shows 0 deleted
  // slots and 7, the polynomial for size 4.
  EXPECT_EQ(Dump(map), "[(_R=-1;_H=0;)(_R=-1;_H=0;)(_R=-1;_H=0;)(_R=-1;_H=0;)(_R=0;_H=7;)]");
}

struct GrowthCase {
  const char* name;
  int baseRows;
  int slotsWhenMade;
  int slotsAfterOneInsert;
};

class HashGrowth : public testing::TestWithParam<GrowthCase> {};

// The table is made with HashTableSize of the row count: 3 rows give 4 and 10 give 16. After one
// insert, 4 of 4 and 11 of 16 filled slots pass two thirds and the table grows. 5 of 8 stays under
// two thirds, so the table stays at 8.
TEST_P(HashGrowth, sizes_the_table_for_the_base_and_grows_at_two_thirds) {
  const GrowthCase& c = GetParam();
  View base = KeyValues();
  for (int k = 0; k < c.baseRows; ++k) base.AppendRow(KeyRow(k, "v").AsRowRef());
  View map;
  View hashed = base.Hash(map, 1);
  EXPECT_EQ(Slots(map), c.slotsWhenMade);
  ExpectConsistentTable(base, map);
  hashed.AppendRow(KeyRow(1000, "new").AsRowRef());
  EXPECT_EQ(Slots(map), c.slotsAfterOneInsert);
  ExpectConsistentTable(base, map);
}

INSTANTIATE_TEST_SUITE_P(Cases, HashGrowth,
                         testing::Values(GrowthCase{"three_rows", 3, 4, 16}, GrowthCase{"four_rows", 4, 8, 8},
                                         GrowthCase{"five_rows", 5, 8, 16}, GrowthCase{"ten_rows", 10, 16, 32}),
                         [](const auto& info) { return info.param.name; });

TEST(HashView, inserting_an_existing_key_replaces_that_row) {
  View base = KeyValues({{1, "a"}, {2, "b"}, {3, "c"}});
  View map;
  View hashed = base.Hash(map, 1);
  // Key 2 already sits at row 1, so the insert overwrites that row in place and ignores position
  // 0. Key 4 is new and goes in at position 1.
  hashed.InsertRows(0, KeyRow(2, "B").AsRowRef());
  EXPECT_EQ(PairsOf(base), (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "B"}, {3, "c"}}));
  hashed.InsertRows(1, KeyRow(4, "d").AsRowRef());
  EXPECT_EQ(PairsOf(base), (std::vector<std::pair<int, std::string>>{{1, "a"}, {4, "d"}, {2, "B"}, {3, "c"}}));
  ExpectConsistentTable(base, map);
}

TEST(HashView, changing_a_key_to_another_rows_key_removes_the_other_row) {
  struct Case {
    int row;
    int newKey;
    std::vector<std::pair<int, std::string>> expected;
  };
  // Giving row 0 key 3 deletes the row that held 3, and the changed row keeps its place. Key 7 is
  // new, so nothing goes. Rewriting row 1 with its own key 2 removes nothing.
  for (const Case& c : {Case{0, 3, {{3, "a"}, {2, "b"}}}, Case{2, 1, {{2, "b"}, {1, "c"}}},
                        Case{1, 7, {{1, "a"}, {7, "b"}, {3, "c"}}}, Case{1, 2, {{1, "a"}, {2, "b"}, {3, "c"}}}}) {
    View base = KeyValues({{1, "a"}, {2, "b"}, {3, "c"}});
    View map;
    View hashed = base.Hash(map, 1);
    CellRef(hashed.RowAt(c.row).AsCursor(), kKey).SetInt(c.newKey);
    EXPECT_EQ(PairsOf(base), c.expected) << "row " << c.row << " to key " << c.newKey;
    ExpectConsistentTable(base, map);
  }
}

TEST(HashView, removals_shrink_the_table_below_a_third_full) {
  View base = KeyValues();
  for (int k = 0; k < 20; ++k) base.AppendRow(KeyRow(k, "v").AsRowRef());
  View map;
  View hashed = base.Hash(map, 1);
  // A removal first shrinks the table when 3 x rows < slots.
  const std::vector<std::pair<int, int>> rowsAndSlots = {{19, 32}, {11, 32}, {10, 32}, {9, 16}, {5, 16}, {4, 8}, {0, 4}};
  for (const auto& [rows, slots] : rowsAndSlots) {
    while (hashed.Size() > rows) hashed.RemoveRows(hashed.Size() / 2);
    EXPECT_EQ(Slots(map), slots) << rows << " rows";
    ExpectConsistentTable(base, map);
  }
}

// Removing a range leaves the same rows and the same table, slot for slot,
// as removing its rows one by one, shrinking included.
TEST(HashView, removing_a_range_equals_removing_its_rows_one_by_one) {
  struct Case {
    int rows, first, count;
  };
  // The cases include removing every row, a range reaching past the middle to the end, and the
  // single last row.
  for (const Case& c : {Case{20, 3, 5}, Case{20, 0, 20}, Case{40, 10, 25}, Case{100, 50, 50}, Case{9, 8, 1}}) {
    View byRange = KeyValues();
    View byRow = KeyValues();
    for (int k = 0; k < c.rows; ++k) {
      byRange.AppendRow(KeyRow(k * 3, "v").AsRowRef());
      byRow.AppendRow(KeyRow(k * 3, "v").AsRowRef());
    }
    View rangeMap, rowMap;
    View hashedByRange = byRange.Hash(rangeMap, 1);
    View hashedByRow = byRow.Hash(rowMap, 1);
    hashedByRange.RemoveRows(c.first, c.count);
    for (int i = 0; i < c.count; ++i) hashedByRow.RemoveRows(c.first);
    EXPECT_EQ(Dump(byRange), Dump(byRow)) << c.rows << " " << c.first << " " << c.count;
    // The maps must match slot for slot. A range removal has to leave the same deleted markers,
    // control counts and shrink points as single removals.
    EXPECT_EQ(Dump(rangeMap), Dump(rowMap)) << c.rows << " " << c.first << " " << c.count;
    ExpectConsistentTable(byRange, rangeMap);
  }
}

// With the key in the criteria, Restrict narrows the range to the one hashed row or returns -1
// when the key is absent. A key that matches with a wrong value (20,"x") still narrows to row 1,
// but Find then rejects it on the value. Without the key, the range stays whole and Find scans,
// returning row 1 as the first "b".
TEST(HashView, find_probes_with_the_key_and_scans_without_it) {
  View base = KeyValues({{10, "a"}, {20, "b"}, {30, "c"}, {40, "b"}});
  View map;
  View hashed = base.Hash(map, 1);
  struct Case {
    Row criteria;
    int first, count;  // the range Restrict leaves
    int restricted;    // 0 or -1
    int found;
  };
  Row byValue;
  byValue[kValue].SetString("b");
  for (const Case& c : {Case{KeyOnly(30), 2, 1, 0, 2}, Case{KeyRow(40, "b"), 3, 1, 0, 3},
                        Case{KeyOnly(35), 0, 0, -1, -1}, Case{KeyRow(20, "x"), 1, 1, 0, -1},
                        Case{byValue, 0, 4, 0, 1}}) {
    int first = 0;
    int count = hashed.Size();
    EXPECT_EQ(hashed.Restrict(c.criteria.AsRowRef(), first, count), c.restricted);
    if (c.restricted == 0) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(hashed.Find(c.criteria.AsRowRef()), c.found);
  }
  // The key property need not come first in the criteria.
  Row reordered;
  reordered[kValue].SetString("c");
  reordered[kKey].SetInt(30);
  EXPECT_EQ(hashed.Find(reordered.AsRowRef()), 2);
  // The start argument 3 lies past row 2, where key 30 sits, so nothing is found.
  EXPECT_EQ(hashed.Find(KeyOnly(30).AsRowRef(), 3), -1);
  // Rows of the views themselves serve as criteria too.
  EXPECT_EQ(hashed.Find(base.RowAt(3)), 3);
  EXPECT_EQ(hashed.Find(hashed.RowAt(1)), 1);
  EXPECT_EQ(base.Find(base.RowAt(3)), 3);
}

TEST(HashView, keys_over_two_columns_and_long_texts) {
  const Property name('S', "name");
  const Property part('I', "part");
  View base = Properties({name, part});
  View map;
  // Three names times three parts give nine distinct two-column keys. The two long names differ
  // only in their last byte.
  View hashed = base.Hash(map, 2);
  const std::string longName(500, 'n');
  for (const std::string& text : {std::string("a"), longName, longName + "x"}) {
    for (int p = 0; p < 3; ++p) {
      Row row;
      row[name].SetString(text);
      row[part].SetInt(p);
      hashed.AppendRow(row.AsRowRef());
    }
  }
  EXPECT_EQ(hashed.Size(), 9);
  Row key;
  key[name].SetString(longName + "x");
  key[part].SetInt(1);
  // Row 7 is the third name's part 1, as 2 x 3 + 1. Inserting the same key then overwrites that
  // row, so the size stays 9.
  EXPECT_EQ(hashed.Find(key.AsRowRef()), 7);
  hashed.InsertRows(0, key.AsRowRef());
  EXPECT_EQ(hashed.Size(), 9);
}

// Storage on a real file, closed between the two halves of a test.
struct StoredHash {
  // The temp file outlives both Storage objects, so the second one reopens what the first
  // committed.
  testing_support::TempFile file;

  static void Fill(Storage& storage) {
    View base = storage.GetAs("rows[k:I,v:S]");
    View map = storage.GetAs("map[_R:I,_H:I]");
    View hashed = base.Hash(map, 1);
    for (int k = 0; k < 100; ++k) hashed.AppendRow(KeyRow(k * 7, "v" + std::to_string(k)).AsRowRef());
    // Each removal shifts later rows down, so removing index k for k = 0 to 29 takes every other
    // one of the first 60 rows. That leaves 70 rows, with key 99 x 7 still last, and leaves
    // deleted slots in the table.
    for (int k = 0; k < 30; ++k) hashed.RemoveRows(k);
  }
};

TEST(HashView, a_stored_table_is_reused_after_reopening) {
  StoredHash stored;
  std::string mapBefore;
  {
    Storage storage(stored.file.Path(), kReadWrite);
    StoredHash::Fill(storage);
    mapBefore = Dump(storage.ViewNamed("map"));
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(stored.file.Path(), kReadWrite);
  View base = storage.ViewNamed("rows");
  View map = storage.ViewNamed("map");
  // A nonzero deleted count in the control row means reuse has to carry deleted markers over
  // intact.
  ASSERT_GT(MapInt(map, Slots(map), kSlotRow), 0) << "the stored table has deleted slots";
  View hashed = base.Hash(map, 1);
  // An unchanged dump shows the stored table was taken as it stands, not rebuilt.
  EXPECT_EQ(Dump(map), mapBefore);
  ExpectConsistentTable(base, map);
  EXPECT_EQ(hashed.Find(KeyOnly(99 * 7).AsRowRef()), hashed.Size() - 1);
  // Key 693 already exists at row 69, so the insert overwrites it there and the count stays 70.
  hashed.InsertRows(0, KeyRow(99 * 7, "again").AsRowRef());
  EXPECT_EQ(hashed.Size(), 70);
  EXPECT_EQ(ValueAt(base, 69), "again");
}

TEST(HashView, a_table_that_does_not_match_its_base_is_rebuilt) {
  struct Case {
    const char* name;
    void (*spoil)(View& base, View& map);
  };
  // Each spoil edits the base or the map behind the hashed view. The changes are a row added or
  // removed directly in the base, a slot naming row 500 of a 10-row base, and a polynomial of 9
  // that does not match the table size.
  const Case cases[] = {
      {"row_added_elsewhere", [](View& base, View&) { base.AppendRow(KeyRow(-5, "x").AsRowRef()); }},
      {"row_removed_elsewhere", [](View& base, View&) { base.RemoveRows(3); }},
      {"slot_names_a_missing_row", [](View&, View& map) { CellRef(map.RowAt(0).AsCursor(), kSlotRow).SetInt(500); }},
      {"wrong_polynomial", [](View&, View& map) { CellRef(map.RowAt(Slots(map)).AsCursor(), kSlotHash).SetInt(9); }},
  };
  for (const Case& c : cases) {
    View base = KeyValues();
    View map;
    View first = base.Hash(map, 1);
    for (int k = 0; k < 10; ++k) first.AppendRow(KeyRow(k, "v").AsRowRef());
    c.spoil(base, map);
    // Hashing again over the spoiled pair must detect the mismatch and rebuild, after which every
    // row is found under its key.
    View hashed = base.Hash(map, 1);
    ExpectConsistentTable(base, map);
    for (int row = 0; row < base.Size(); ++row) {
      EXPECT_EQ(hashed.Find(KeyOnly(KeyAt(base, row)).AsRowRef()), row) << c.name;
    }
  }
}

// Random inserts, removals, key changes, value writes and lookups against an
// ordered list of unique keys.
void RunHashModel(unsigned seed, int targetRows) {
  std::mt19937 random(seed);
  View base = KeyValues();
  View map;
  View hashed = base.Hash(map, 1);
  std::vector<std::pair<int, std::string>> model;
  // Keys are drawn from twice the target row count, so inserts often hit existing keys and key
  // changes often collide.
  const int keySpace = targetRows * 2;
  auto positionOf = [&](int key) {
    for (size_t i = 0; i < model.size(); ++i) {
      if (model[i].first == key) return static_cast<int>(i);
    }
    return -1;
  };
  const int steps = targetRows * 3;
  for (int step = 0; step < steps; ++step) {
    const int key = static_cast<int>(random() % keySpace);
    const int size = static_cast<int>(model.size());
    const int choice = static_cast<int>(random() % 10);
    const std::string value = "v" + std::to_string(step);
    // Choices 0 to 4 insert, 5 and 6 remove, 7 changes a key, 8 writes a value and 9 looks up. An
    // empty model forces an insert because the other branches index a row.
    if (choice < 5 || size == 0) {
      const int at = static_cast<int>(random() % (size + 1));
      hashed.InsertRows(at, KeyRow(key, value).AsRowRef());
      // An existing key is overwritten at its old position, matching the view's replace-in-place,
      // so `at` is used only for new keys.
      const int existing = positionOf(key);
      if (existing >= 0) {
        model[existing].second = value;
      } else {
        model.insert(model.begin() + at, {key, value});
      }
    } else if (choice < 7) {
      const int at = static_cast<int>(random() % size);
      const int count = 1 + static_cast<int>(random() % 3);
      hashed.RemoveRows(at, count);
      // A range may run past the end. The model clamps it with min, and the size check after the
      // step holds the view to the same count.
      model.erase(model.begin() + at, model.begin() + std::min(size, at + count));
    } else if (choice < 8) {
      int at = static_cast<int>(random() % size);
      CellRef(hashed.RowAt(at).AsCursor(), kKey).SetInt(key);
      // The other row is looked up before the model is changed. The changed row keeps its position
      // and the other holder of the key is dropped, as in the view.
      const int other = positionOf(key);
      model[at].first = key;
      if (other >= 0 && other != at) model.erase(model.begin() + other);
    } else if (choice < 9) {
      const int at = static_cast<int>(random() % size);
      CellRef(hashed.RowAt(at).AsCursor(), kValue).SetString(value);
      model[at].second = value;
    } else {
      ASSERT_EQ(hashed.Find(KeyOnly(key).AsRowRef()), positionOf(key)) << "seed " << seed << " step " << step;
    }
    ASSERT_EQ(hashed.Size(), static_cast<int>(model.size())) << "seed " << seed << " step " << step;
  }
  ASSERT_EQ(PairsOf(base), model) << "seed " << seed;
  ExpectConsistentTable(base, map);
}

TEST(HashViewModel, random_changes_match_a_list_of_unique_keys) {
  // Seeds 1 to N run with target rows growing by 10 per seed, followed by one larger run under
  // seed 0.
  const int seeds = testing_support::SoakSeeds(30);
  for (int seed = 1; seed <= seeds; ++seed) RunHashModel(seed, 40 + seed * 10);
  RunHashModel(0, testing_support::SoakRows(3000));
}

}  // namespace
}  // namespace lodex
