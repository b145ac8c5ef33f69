// Declared indexes: hash and ordered indexes over a storage's top-level views, kept in the
// datafile and found the same rows as a comparison of every row.
#include "engine/query/index/declared_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/util/compare.h"
#include "engine/query/index/stored_map.h"
#include "engine/query/remapping/key_columns.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using testing_support::TempFile;

const Property kName('S', "name");
const Property kAge('I', "age");

// A view "people[name:S,age:I]" holding the given rows.
View People(Storage& storage, const std::vector<std::pair<std::string, int>>& rows) {
  View people = storage.GetAs("people[name:S,age:I]");
  for (const auto& [name, age] : rows) {
    Row row;
    row[kName].SetString(name);
    row[kAge].SetInt(age);
    people.AppendRow(row.AsRowRef());
  }
  return people;
}

Bytes TextValue(const std::string& text) {
  Row row;
  row[kName].SetString(text);
  return CopyOfValue(*row.AsCursor().sequence, 0, kName);
}

Bytes IntValue(int value) {
  Row row;
  row[kAge].SetInt(value);
  return CopyOfValue(*row.AsCursor().sequence, 0, kAge);
}

// The rows whose `key` compares equal with `value`, or lies within [low, high], found by reading
// every row.
std::vector<int> ScanBetween(const View& view, const Property& key, const Bytes& low,
                             const Bytes& high) {
  std::vector<int> rows;
  for (int row = 0; row < view.Size(); ++row) {
    const Bytes cell = CopyOfValue(*view.GetSequence(), row, key);
    if (CompareValues(key.Type(), low, cell) <= 0 && CompareValues(key.Type(), cell, high) <= 0) {
      rows.push_back(row);
    }
  }
  return rows;
}

DeclaredIndex& OnlyIndex(StorageIndexes& indexes, const View& view) {
  std::vector<DeclaredIndex*> serving = indexes.Serving(*view.GetSequence());
  EXPECT_EQ(serving.size(), 1u);
  EXPECT_TRUE(serving.at(0)->Refresh());
  return *serving.at(0);
}

const std::vector<std::pair<std::string, int>> kFamily = {{"bob", 30}, {"Alice", 25}, {"carol", 30},
                                                          {"BOB", 41}, {"dave", 25},  {"bob", 7}};

// Commits the family to the file at `path` with a hash index on name and an ordered one on age.
void CommitFamilyWithTwoIndexes(const char* path) {
  Storage storage(path, StorageMode::kReadWrite);
  People(storage, kFamily);
  ASSERT_EQ(storage.Indexes().Add({"people", IndexKind::kHash, {kName}}), IndexChange::kDone);
  ASSERT_EQ(storage.Indexes().Add({"people", IndexKind::kOrdered, {kAge}}), IndexChange::kDone);
  ASSERT_TRUE(storage.Commit());
}

TEST(DeclaredIndex, both_kinds_find_the_rows_a_scan_finds_ignoring_letter_case_in_texts) {
  for (IndexKind kind : {IndexKind::kHash, IndexKind::kOrdered}) {
    for (const Property& key : {kName, kAge}) {
      Storage storage;
      View people = People(storage, kFamily);
      StorageIndexes indexes(storage);
      ASSERT_EQ(indexes.Add({"people", kind, {key}}), IndexChange::kDone);
      DeclaredIndex& index = OnlyIndex(indexes, people);
      for (int row = 0; row < people.Size(); ++row) {
        const Bytes value = CopyOfValue(*people.GetSequence(), row, key);
        EXPECT_EQ(index.RowsEqual({value}), ScanBetween(people, key, value, value))
            << key.Name() << " of row " << row;
      }
      const Bytes absent = key.Type() == 'S' ? TextValue("nobody") : IntValue(99);
      EXPECT_TRUE(index.RowsEqual({absent}).empty());
    }
  }
}

TEST(DeclaredIndex, an_ordered_index_finds_ranges_and_leading_keys_of_several) {
  Storage storage;
  View people = People(storage, kFamily);
  StorageIndexes indexes(storage);
  ASSERT_EQ(indexes.Add({"people", IndexKind::kOrdered, {kAge, kName}}), IndexChange::kDone);
  DeclaredIndex& index = OnlyIndex(indexes, people);
  struct Case {
    int low;
    int high;
  };
  for (const Case c : {Case{25, 30}, Case{0, 7}, Case{26, 29}, Case{31, 100}, Case{41, 41}}) {
    const Bytes low = IntValue(c.low);
    const Bytes high = IntValue(c.high);
    EXPECT_EQ(index.RowsBetween(&low, &high), ScanBetween(people, kAge, low, high))
        << c.low << ".." << c.high;
  }
  const Bytes thirty = IntValue(30);
  EXPECT_EQ(index.RowsBetween(&thirty, nullptr), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(index.RowsBetween(nullptr, &thirty), (std::vector<int>{0, 1, 2, 4, 5}));
  EXPECT_EQ(index.RowsEqual({thirty, TextValue("CAROL")}), std::vector<int>{2});
  EXPECT_EQ(index.RowsEqual({thirty}), (std::vector<int>{0, 2}));
}

// The map orders rows by their keys, then by row; its ties take the order of the view's sort (by
// the other columns) only when asked, so that no change but one of a key moves a row in the map.
TEST(DeclaredIndex, an_ordered_index_holds_the_order_of_a_sort_on_its_keys) {
  Storage storage;
  View people = People(storage, kFamily);
  StorageIndexes indexes(storage);
  ASSERT_EQ(indexes.Add({"people", IndexKind::kOrdered, {kAge}}), IndexChange::kDone);
  View keys;
  keys.AddProperty(kAge);
  DeclaredIndex& index = OnlyIndex(indexes, people);
  // Ages 7, 25 (rows 1 "Alice" and 4 "dave"), 30 (rows 0 "bob" and 2 "carol"), 41.
  EXPECT_EQ(index.Order(), (std::vector<int32_t>{5, 1, 4, 0, 2, 3}));
  CellRef(people.RowAt(4).AsCursor(), kName).SetString("aaron");
  EXPECT_EQ(index.Order(), (std::vector<int32_t>{5, 1, 4, 0, 2, 3}));
  const std::vector<int32_t> order = index.Order();
  std::vector<int> rows(order.begin(), order.end());
  ASSERT_TRUE(index.OrderTies(rows));
  std::vector<int> expected;
  const View resorted = people.SortBy(keys);
  for (int i = 0; i < resorted.Size(); ++i) {
    expected.push_back(people.IndexOf(resorted.RowAt(i).AsCursor()));
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(rows, (std::vector<int>{5, 4, 1, 0, 2, 3}));
}

// Every change to the table reaches the index, whatever operation makes it.
TEST(DeclaredIndex, changes_to_the_table_are_found_by_the_next_search) {
  struct Case {
    const char* name;
    void (*change)(View& people);
  };
  const Case cases[] = {
      {"insert",
       [](View& people) {
         Row row;
         row[kAge].SetInt(30);
         people.InsertRows(0, row.AsRowRef(), 2);
       }},
      {"remove", [](View& people) { people.RemoveRows(0, 2); }},
      {"set", [](View& people) { CellRef(people.RowAt(3).AsCursor(), kAge).SetInt(30); }},
      {"grow", [](View& people) { ASSERT_TRUE(people.SetSize(9)); }},
      {"shrink", [](View& people) { ASSERT_TRUE(people.SetSize(1)); }},
  };
  for (IndexKind kind : {IndexKind::kHash, IndexKind::kOrdered}) {
    for (const Case& c : cases) {
      Storage storage;
      View people = People(storage, kFamily);
      StorageIndexes indexes(storage);
      ASSERT_EQ(indexes.Add({"people", kind, {kAge}}), IndexChange::kDone);
      static_cast<void>(OnlyIndex(indexes, people));
      c.change(people);
      for (int age : {0, 25, 30, 41}) {
        const Bytes value = IntValue(age);
        EXPECT_EQ(OnlyIndex(indexes, people).RowsEqual({value}),
                  ScanBetween(people, kAge, value, value))
            << c.name << " age " << age;
      }
    }
  }
}

TEST(DeclaredIndex, declarations_are_refused_when_they_name_nothing_indexable) {
  Storage storage;
  People(storage, kFamily);
  ASSERT_EQ(storage.GetAs("nested[inner[x:I]]").PropertyCount(), 1);
  StorageIndexes indexes(storage);
  struct Case {
    IndexDeclaration declaration;
    IndexChange expected;
  };
  const Case cases[] = {
      {{"nobody", IndexKind::kHash, {kAge}}, IndexChange::kNoView},
      {{std::string(kIndexViewName), IndexKind::kHash, {kAge}}, IndexChange::kNoView},
      {{"people", IndexKind::kHash, {}}, IndexChange::kNoProperty},
      {{"people", IndexKind::kHash, {Property('I', "height")}}, IndexChange::kNoProperty},
      {{"people", IndexKind::kHash, {Property('S', "age")}}, IndexChange::kNoProperty},
      {{"nested", IndexKind::kOrdered, {Property('V', "inner")}}, IndexChange::kNoProperty},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indexes.Add(c.declaration), c.expected) << c.declaration.view;
  }
  EXPECT_TRUE(indexes.List("people").empty());
  EXPECT_EQ(storage.PropertyIndexByName(kIndexViewName), -1);
}

TEST(DeclaredIndex, declarations_are_listed_kept_once_and_dropped) {
  Storage storage;
  People(storage, kFamily);
  StorageIndexes indexes(storage);
  EXPECT_EQ(indexes.Add({"people", IndexKind::kHash, {kName}}), IndexChange::kDone);
  EXPECT_EQ(indexes.Add({"People", IndexKind::kHash, {kName}}), IndexChange::kExists);
  EXPECT_EQ(indexes.Add({"people", IndexKind::kOrdered, {kAge, kName}}), IndexChange::kDone);
  const std::vector<IndexDeclaration> listed = indexes.List("PEOPLE");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].kind, IndexKind::kHash);
  EXPECT_EQ(KeysText(listed[1].keys), "age:I,name:S");
  EXPECT_EQ(indexes.Drop({"people", IndexKind::kOrdered, {kName}}), IndexChange::kMissing);
  EXPECT_EQ(indexes.Drop({"people", IndexKind::kHash, {kName}}), IndexChange::kDone);
  EXPECT_EQ(indexes.Drop({"people", IndexKind::kOrdered, {kAge, kName}}), IndexChange::kDone);
  EXPECT_TRUE(indexes.List("people").empty());
}

// What code outside the engine reaches through the storage's catalog is the storage's own
// indexes: the same ones serve the same table, none another, and they search as they do.
TEST(DeclaredIndex, the_catalog_of_a_storage_reaches_its_own_indexes) {
  Storage storage;
  View people = People(storage, kFamily);
  View others = storage.GetAs("others[name:S]");
  IndexCatalog& catalog = storage.DeclaredIndexes();
  ASSERT_EQ(catalog.Add({"people", IndexKind::kHash, {kName}}), IndexChange::kDone);
  ASSERT_EQ(catalog.Add({"people", IndexKind::kOrdered, {kAge}}), IndexChange::kDone);
  EXPECT_EQ(storage.Indexes().List("people").size(), 2u);
  const std::vector<IndexSearch*> searches = catalog.Searches(*people.GetSequence());
  const std::vector<DeclaredIndex*> serving = storage.Indexes().Serving(*people.GetSequence());
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_TRUE(std::equal(searches.begin(), searches.end(), serving.begin(), serving.end()));
  EXPECT_TRUE(catalog.Searches(*others.GetSequence()).empty());
  IndexSearch& byAge = *searches[1];
  ASSERT_TRUE(byAge.Refresh());
  EXPECT_EQ(byAge.RowsEqual({IntValue(30)}), ScanBetween(people, kAge, IntValue(30), IntValue(30)));
  EXPECT_EQ(catalog.DropAll("people"), IndexChange::kDone);
  EXPECT_TRUE(catalog.Searches(*people.GetSequence()).empty());
}

TEST(DeclaredIndex, keys_text_reads_back_and_malformed_text_gives_no_keys) {
  EXPECT_EQ(KeysText(KeysFromText("name:S,age:I")), "name:S,age:I");
  for (const char* text : {"name", "name:", ":S,", "name:SS"}) {
    EXPECT_TRUE(KeysFromText(text).empty()) << text;
  }
}

// A map committed with the table is taken as it is at the next opening; one that a program
// without indexes left behind while it changed the table fails the check and is built again.
TEST(DeclaredIndex, a_stored_map_is_reused_when_it_matches_and_rebuilt_when_it_does_not) {
  for (IndexKind kind : {IndexKind::kHash, IndexKind::kOrdered}) {
    TempFile file;
    {
      Storage storage(file.Path(), StorageMode::kReadWrite);
      People(storage, kFamily);
      StorageIndexes indexes(storage);
      ASSERT_EQ(indexes.Add({"people", kind, {kAge}}), IndexChange::kDone);
      ASSERT_TRUE(storage.Commit());
    }
    {
      Storage storage(file.Path(), StorageMode::kReadWrite);
      StorageIndexes indexes(storage);
      View people = storage.ViewNamed("people");
      EXPECT_TRUE(OnlyIndex(indexes, people).ReusedStoredMap());
    }
    {
      Storage unaware(file.Path(), StorageMode::kReadWrite);
      CellRef(unaware.ViewNamed("people").RowAt(5).AsCursor(), kAge).SetInt(41);
      ASSERT_TRUE(unaware.Commit());
    }
    Storage storage(file.Path(), StorageMode::kReadWrite);
    StorageIndexes indexes(storage);
    View people = storage.ViewNamed("people");
    DeclaredIndex& index = OnlyIndex(indexes, people);
    EXPECT_FALSE(index.ReusedStoredMap());
    EXPECT_EQ(index.RowsEqual({IntValue(41)}), (std::vector<int>{3, 5}));
    EXPECT_TRUE(index.RowsEqual({IntValue(7)}).empty());
  }
}

// The storage's own indexes write the maps their tables' changes changed with the commit, so
// that the next opening takes them as they are; a search that rebuilds a map writes nothing.
TEST(DeclaredIndex, maps_are_stored_with_the_commit_that_changes_their_table_never_by_a_search) {
  const Property digest('L', "digest");
  const auto storedDigests = [&](Storage& storage) {
    View declarations = storage.ViewNamed(kIndexViewName);
    std::vector<int64_t> digests;
    for (int i = 0; i < declarations.Size(); ++i) {
      digests.push_back(CellRef(declarations.RowAt(i).AsCursor(), digest).GetLong());
    }
    return digests;
  };
  const auto reused = [](Storage& storage) {
    View people = storage.ViewNamed("people");
    std::vector<bool> reused;
    for (DeclaredIndex* index : storage.Indexes().Serving(*people.GetSequence())) {
      EXPECT_TRUE(index->Refresh());
      reused.push_back(index->ReusedStoredMap());
    }
    return reused;
  };
  TempFile file;
  ASSERT_NO_FATAL_FAILURE(CommitFamilyWithTwoIndexes(file.Path()));
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    EXPECT_EQ(reused(storage), (std::vector<bool>{true, true}));
    View people = storage.ViewNamed("people");
    Row row;
    row[kName].SetString("eve");
    row[kAge].SetInt(19);
    ASSERT_GE(people.AppendRow(row.AsRowRef()), 0);
    CellRef(people.RowAt(0).AsCursor(), kAge).SetInt(99);
    people.RemoveRows(people.Size() - 1);
    ASSERT_TRUE(storage.Commit());
  }
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    EXPECT_EQ(reused(storage), (std::vector<bool>{true, true}));
  }
  {
    // Changed by a program that opens no index: the stored maps no longer fit.
    Storage unaware(file.Path(), StorageMode::kReadWrite);
    CellRef(unaware.ViewNamed("people").RowAt(1).AsCursor(), kAge).SetInt(7);
    ASSERT_TRUE(unaware.Commit());
  }
  Storage storage(file.Path(), StorageMode::kReadWrite);
  const std::vector<int64_t> before = storedDigests(storage);
  EXPECT_EQ(reused(storage), (std::vector<bool>{true, false}));
  EXPECT_EQ(storedDigests(storage), before);
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(storedDigests(storage), before);
}

// Files written before maps were packed keep them as subviews of row numbers: their declarations
// still serve, each map is built again at its first use (a read-only open stores nothing), and the
// first commit that changes the table's keys stores the packed map in the declarations' own
// layout, without the older map, and the next opening takes it as it is.
TEST(DeclaredIndex, declarations_of_older_files_serve_and_their_maps_are_packed_at_the_next_change) {
  const Property olderMap('V', "map");
  const Property olderRows('I', "_R");
  TempFile file;
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    People(storage, kFamily);
    View declarations =
        storage.GetAs(std::string(kIndexViewName) + "[view:S,kind:S,keys:S,digest:L,map[_R:I,_H:I]]");
    Row declaration;
    declaration[Property('S', "view")].SetString("people");
    declaration[Property('S', "kind")].SetString("hash");
    declaration[Property('S', "keys")].SetString("name:S");
    ASSERT_GE(declarations.AppendRow(declaration.AsRowRef()), 0);
    View map = CellRef(declarations.RowAt(0).AsCursor(), olderMap).GetView();
    ASSERT_TRUE(map.SetSize(3));
    CellRef(map.RowAt(0).AsCursor(), olderRows).SetInt(1000);
    ASSERT_TRUE(storage.Commit());
  }
  const auto serves = [](Storage& storage) {
    View people = storage.ViewNamed("people");
    DeclaredIndex& index = OnlyIndex(storage.Indexes(), people);
    EXPECT_EQ(index.RowsEqual({TextValue("bob")}), (std::vector<int>{0, 3, 5}));
    return index.ReusedStoredMap();
  };
  {
    Storage storage(file.Path(), StorageMode::kReadOnly);
    EXPECT_EQ(storage.Indexes().List("people").size(), 1u);
    EXPECT_FALSE(serves(storage));
  }
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    EXPECT_FALSE(serves(storage));
    CellRef(storage.ViewNamed("people").RowAt(1).AsCursor(), kName).SetString("alicia");
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file.Path(), StorageMode::kReadOnly);
  EXPECT_TRUE(serves(storage));
  EXPECT_LT(storage.ViewNamed(kIndexViewName).PropertyIndex(olderMap.Id()), 0);
}

// Declaring or dropping one index leaves the others open as they are: a map read in place stays
// so, one changed in memory keeps its changes (and stores them with the next commit, in its own
// row of the declarations however the rows moved), and none is built again.
TEST(DeclaredIndex, adding_or_dropping_an_index_keeps_the_other_indexes_maps) {
  TempFile file;
  ASSERT_NO_FATAL_FAILURE(CommitFamilyWithTwoIndexes(file.Path()));
  const auto serving = [](Storage& storage) {
    std::vector<DeclaredIndex*> indexes =
        storage.Indexes().Serving(*storage.ViewNamed("people").GetSequence());
    for (DeclaredIndex* index : indexes) EXPECT_TRUE(index->Refresh());
    return indexes;
  };
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    const std::vector<DeclaredIndex*> before = serving(storage);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_TRUE(before[0]->ReadsStoredMap() && before[1]->ReadsStoredMap());
    Row eve;
    eve[kName].SetString("eve");
    eve[kAge].SetInt(19);
    ASSERT_EQ(storage.ViewNamed("people").AppendRow(eve.AsRowRef()), 6);
    EXPECT_FALSE(before[0]->ReadsStoredMap());
    ASSERT_EQ(storage.Indexes().Add({"people", IndexKind::kHash, {kAge}}), IndexChange::kDone);
    std::vector<DeclaredIndex*> after = serving(storage);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    ASSERT_EQ(storage.Indexes().Drop({"people", IndexKind::kOrdered, {kAge}}), IndexChange::kDone);
    after = serving(storage);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_TRUE(after[0]->IsCurrent());
    EXPECT_FALSE(after[0]->ReadsStoredMap());
    EXPECT_EQ(after[0]->RowsEqual({TextValue("EVE")}), std::vector<int>{6});
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file.Path(), StorageMode::kReadOnly);
  const std::vector<DeclaredIndex*> reopened = serving(storage);
  ASSERT_EQ(reopened.size(), 2u);
  for (DeclaredIndex* index : reopened) EXPECT_TRUE(index->ReusedStoredMap());
  EXPECT_EQ(reopened[0]->RowsEqual({TextValue("eve")}), std::vector<int>{6});
  EXPECT_EQ(reopened[1]->RowsEqual({IntValue(30)}), (std::vector<int>{0, 2}));
}

TEST(DeclaredIndex, a_rollback_brings_back_the_committed_rows_and_their_index) {
  TempFile file;
  Storage storage(file.Path(), StorageMode::kReadWrite);
  People(storage, kFamily);
  StorageIndexes indexes(storage);
  ASSERT_EQ(indexes.Add({"people", IndexKind::kHash, {kName}}), IndexChange::kDone);
  ASSERT_TRUE(storage.Commit());
  View people = storage.ViewNamed("people");
  people.RemoveRows(0, 4);
  EXPECT_TRUE(OnlyIndex(indexes, people).RowsEqual({TextValue("bob")}) == std::vector<int>{1});
  ASSERT_TRUE(storage.Rollback());
  people = storage.ViewNamed("people");
  EXPECT_EQ(OnlyIndex(indexes, people).RowsEqual({TextValue("bob")}), (std::vector<int>{0, 3, 5}));
}

// The rows of `view` in the order of `key`, rows tied on it by row: an ordered map's order.
std::vector<int32_t> SortedRows(const View& view, const Property& key) {
  std::vector<Bytes> values;
  std::vector<int32_t> rows;
  for (int row = 0; row < view.Size(); ++row) {
    values.push_back(CopyOfValue(*view.GetSequence(), row, key));
    rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
    return CompareValues(key.Type(), values[a], values[b]) < 0;
  });
  return rows;
}

// The stored map of the first declaration, as bytes, and written back.
const Property kPackedMap('B', "packed");

std::vector<uint8_t> StoredMapBytes(Storage& storage) {
  const Bytes packed =
      CellRef(storage.ViewNamed(kIndexViewName).RowAt(0).AsCursor(), kPackedMap).GetBytes();
  return std::vector<uint8_t>(packed.Contents(), packed.Contents() + packed.Size());
}

void StoreMapBytes(Storage& storage, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(CellRef(storage.ViewNamed(kIndexViewName).RowAt(0).AsCursor(), kPackedMap)
                  .SetBytes(Bytes(bytes.data(), static_cast<int>(bytes.size()), false)));
}

// The 32-bit word at byte `offset` of a stored map.
int32_t WordAt(const std::vector<uint8_t>& map, std::size_t offset) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = word << 8 | map.at(offset + i);
  return static_cast<int32_t>(word);
}

void SetWordAt(std::vector<uint8_t>& map, std::size_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i) map.at(offset + i) = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// A stored map is read where it lies and trusted in nothing: one whose bucket bounds or row
// numbers leave the table, whose buckets descend or repeat rows, whose tags or order are wrong,
// makes searches miss rows at worst, never return a row that does not match, read outside the
// table or loop; one whose size does not fit the table is not used at all. The first change
// makes a working copy that is checked whole (or built again), after which every search finds
// what a scan finds. The table's values are untouched, so the stored digest still matches them.
TEST(DeclaredIndex, a_stored_map_that_is_not_sound_misses_rows_at_worst_and_is_checked_at_the_first_change) {
  // kFamily by age: 30 in rows 0 and 2, 25 in rows 1 and 4, 41 in row 3 and 7 in row 5; six
  // more rows make single-row changes cheaper to follow than a rebuild. A hash map of 12 rows
  // has 4 buckets: 5 bucket starts, then the rows, then the tags.
  std::vector<std::pair<std::string, int>> family = kFamily;
  for (int age = 50; age < 56; ++age) family.emplace_back("kid", age);
  const int rows = static_cast<int>(family.size());
  const int32_t buckets = StoredMap::BucketsFor(rows);
  const std::size_t starts = StoredMap::kHeaderBytes;
  const std::size_t hashRows = StoredMap::RowsOffset(buckets);
  const std::size_t tags = StoredMap::TagsOffset(buckets, rows);
  const std::size_t orderRows = StoredMap::RowsOffset(0);
  // The entry of the hash map's row list that holds `row`.
  const auto entryOf = [&](std::vector<uint8_t>& map, int32_t row) {
    int entry = 0;
    while (WordAt(map, hashRows + 4 * entry) != row) ++entry;
    return entry;
  };
  struct Case {
    const char* name;
    IndexKind kind;
    bool fits;
    std::function<void(std::vector<uint8_t>&)> craft;
  };
  const Case cases[] = {
      {"a bucket start past the rows", IndexKind::kHash, true,
       [&](auto& map) { SetWordAt(map, starts + 4, 1000); }},
      {"a bucket ending before it starts", IndexKind::kHash, true,
       [&](auto& map) { SetWordAt(map, starts + 8, -3); }},
      {"a row past the table", IndexKind::kHash, true,
       [&](auto& map) { SetWordAt(map, hashRows + 4 * entryOf(map, 3), 1000); }},
      {"a negative row", IndexKind::kHash, true,
       [&](auto& map) { SetWordAt(map, hashRows + 4 * entryOf(map, 1), -7); }},
      {"a row of another key", IndexKind::kHash, true,
       [&](auto& map) { SetWordAt(map, hashRows + 4 * entryOf(map, 4), 5); }},
      {"a bucket's rows turned back", IndexKind::kHash, true,
       [&](auto& map) {
         const int first = entryOf(map, 0);
         const int second = entryOf(map, 2);
         SetWordAt(map, hashRows + 4 * first, 2);
         SetWordAt(map, hashRows + 4 * second, 0);
       }},
      {"a wrong tag", IndexKind::kHash, true,
       [&](auto& map) { map.at(tags + entryOf(map, 3)) ^= 0x5A; }},
      {"a hash map a byte short", IndexKind::kHash, false, [](auto& map) { map.pop_back(); }},
      {"a hash map of other buckets", IndexKind::kHash, false,
       [&](auto& map) { SetWordAt(map, 12, 2 * buckets); }},
      {"an ordered entry past the table", IndexKind::kOrdered, true,
       [&](auto& map) { SetWordAt(map, orderRows, 1000); }},
      {"an ordered entry twice", IndexKind::kOrdered, true,
       [&](auto& map) { SetWordAt(map, orderRows + 4, WordAt(map, orderRows)); }},
      {"an ordered entry negative", IndexKind::kOrdered, true,
       [&](auto& map) { SetWordAt(map, orderRows + 8, -1); }},
      {"two ordered entries swapped", IndexKind::kOrdered, true,
       [&](auto& map) {
         const int32_t first = WordAt(map, orderRows);
         SetWordAt(map, orderRows, WordAt(map, orderRows + 4 * (rows - 1)));
         SetWordAt(map, orderRows + 4 * (rows - 1), first);
       }},
      {"an ordered map a row short", IndexKind::kOrdered, false,
       [](auto& map) { map.resize(map.size() - 4); }},
  };
  const auto expectEqualToScan = [](DeclaredIndex& index, const View& people, bool subset,
                                    const std::string& name) {
    for (int age : {7, 25, 30, 41, 53}) {
      const Bytes value = IntValue(age);
      const std::vector<int> scan = ScanBetween(people, kAge, value, value);
      const std::vector<int> found = index.RowsEqual({value});
      if (subset) {
        EXPECT_TRUE(std::includes(scan.begin(), scan.end(), found.begin(), found.end()))
            << name << ", age " << age;
      } else {
        EXPECT_EQ(found, scan) << name << ", age " << age;
      }
    }
    if (index.Declaration().kind == IndexKind::kOrdered) {
      const Bytes low = IntValue(26);
      const Bytes high = IntValue(50);
      const std::vector<int> scan = ScanBetween(people, kAge, low, high);
      const std::vector<int> found = index.RowsBetween(&low, &high);
      EXPECT_TRUE(subset ? std::includes(scan.begin(), scan.end(), found.begin(), found.end())
                         : found == scan)
          << name;
      if (!subset) {
        EXPECT_EQ(index.Order(), SortedRows(people, kAge)) << name;
      }
    }
  };
  for (const Case& c : cases) {
    Storage storage;
    View people = People(storage, family);
    {
      StorageIndexes indexes(storage);
      ASSERT_EQ(indexes.Add({"people", c.kind, {kAge}}), IndexChange::kDone);
    }
    std::vector<uint8_t> map = StoredMapBytes(storage);
    c.craft(map);
    StoreMapBytes(storage, map);
    StorageIndexes indexes(storage);
    {
      DeclaredIndex& index = OnlyIndex(indexes, people);
      EXPECT_EQ(index.ReusedStoredMap(), c.fits) << c.name;
      expectEqualToScan(index, people, true, c.name);
    }
    Row row;
    row[kAge].SetInt(7);
    const std::function<void()> changes[] = {
        [&] { people.AppendRow(row.AsRowRef()); },
        [&] { people.RemoveRows(people.Size() - 1); },
        [&] { CellRef(people.RowAt(2).AsCursor(), kAge).SetInt(25); },
        [&] { people.InsertRows(0, row.AsRowRef()); },
        [&] { people.RemoveRows(1); },
    };
    for (const auto& change : changes) {
      change();
      expectEqualToScan(OnlyIndex(indexes, people), people, false, c.name);
    }
  }
}

// The digest covers every bit of the key columns' stored values: changes confined to the top
// bit of 8-byte values (the sign of a double, integers 2^63 apart), made by a program that knows
// nothing of indexes, still make the stored map be built again.
TEST(DeclaredIndex, changes_of_the_top_bits_of_keys_are_seen_after_reopening) {
  const Property ratio('D', "ratio");
  const Property count('L', "count");
  struct Case {
    const char* name;
    IndexKind kind;
    Property key;
    std::vector<double> before;
    std::vector<double> after;
  };
  const int64_t kTop = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {"two signs of doubles, ordered", IndexKind::kOrdered, ratio, {-1.5, -2.5, 3}, {1.5, 2.5, 3}},
      {"one sign of a double, ordered", IndexKind::kOrdered, ratio, {-1.5, 2.5, 3}, {1.5, 2.5, 3}},
      {"two signs of doubles, hash", IndexKind::kHash, ratio, {-1.5, -2.5, 3}, {1.5, 2.5, 3}},
      {"two integers 2^63 apart, ordered", IndexKind::kOrdered, count, {1, 2, 3}, {}},
      {"two integers 2^63 apart, hash", IndexKind::kHash, count, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    TempFile file;
    const auto fill = [&](View view, const std::vector<double>& values, bool shifted) {
      for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        CellRef cell(view.RowAt(i).AsCursor(), c.key);
        if (c.key.Type() == 'D') {
          cell.SetDouble(values[i]);
        } else {
          cell.SetLong(static_cast<int64_t>(values[i]) + (shifted && i < 2 ? kTop : 0));
        }
      }
    };
    {
      Storage storage(file.Path(), StorageMode::kReadWrite);
      View table = storage.GetAs(std::string("t[") + c.key.Name() + ":" + c.key.Type() + "]");
      ASSERT_TRUE(table.SetSize(static_cast<int>(c.before.size())));
      fill(table, c.before, false);
      StorageIndexes indexes(storage);
      ASSERT_EQ(indexes.Add({"t", c.kind, {c.key}}), IndexChange::kDone);
      ASSERT_TRUE(storage.Commit());
    }
    {
      Storage unaware(file.Path(), StorageMode::kReadWrite);
      fill(unaware.ViewNamed("t"), c.after.empty() ? c.before : c.after, c.after.empty());
      ASSERT_TRUE(unaware.Commit());
    }
    Storage storage(file.Path(), StorageMode::kReadWrite);
    StorageIndexes indexes(storage);
    View table = storage.ViewNamed("t");
    DeclaredIndex& index = OnlyIndex(indexes, table);
    EXPECT_FALSE(index.ReusedStoredMap()) << c.name;
    for (int row = 0; row < table.Size(); ++row) {
      const Bytes value = CopyOfValue(*table.GetSequence(), row, c.key);
      EXPECT_EQ(index.RowsEqual({value}), ScanBetween(table, c.key, value, value)) << c.name;
    }
  }
}

// Layout changes made while no index was open (a program that knows nothing of indexes): a
// stored map whose keys changed their type is built again at the next opening; one over keys the
// change left as they were is taken as it is, as both kinds order and group rows by their keys
// alone (then by row), so that a subview removed, another column converted, or a NaN in another
// column changes nothing they hold.
TEST(DeclaredIndex, layout_changes_unknown_to_the_index_are_seen_after_reopening) {
  const Property k('I', "k");
  const Property s('S', "s");
  struct Case {
    const char* name;
    const char* layout;
    IndexDeclaration declaration;
    std::vector<const char*> changes;
    Property searched;
    bool reused;
  };
  const Case cases[] = {
      {"a subview column removed", "t[k:I,sub[x:I],s:S]", {"t", IndexKind::kOrdered, {k}},
       {"t[k:I,s:S]"}, k, true},
      {"the key converted to an integer and back", "t[k:I,s:S]", {"t", IndexKind::kHash, {s}},
       {"t[k:I,s:I]", "t[k:I,s:S]"}, s, false},
      {"an ordered key converted to an integer and back", "t[k:I,s:S]",
       {"t", IndexKind::kOrdered, {s}}, {"t[k:I,s:I]", "t[k:I,s:S]"}, s, false},
      {"another column converted", "t[k:I,s:S]", {"t", IndexKind::kOrdered, {k}},
       {"t[k:I,s:I]"}, k, true},
      {"another column converted to numbers with a NaN", "t[k:I,s:S]",
       {"t", IndexKind::kOrdered, {k}}, {"t[k:I,s:D]"}, k, true},
  };
  // Rows tied on k, whose subviews order them against their texts.
  const std::vector<std::pair<int, const char*>> rows = {
      {1, "nan"}, {1, "10"}, {0, "2"}, {1, "abc"}, {1, "2"}};
  for (const Case& c : cases) {
    TempFile file;
    {
      Storage storage(file.Path(), StorageMode::kReadWrite);
      View table = storage.GetAs(c.layout);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        Row row;
        row[k].SetInt(rows[i].first);
        row[s].SetString(rows[i].second);
        ASSERT_GE(table.AppendRow(row.AsRowRef()), 0);
        if (table.PropertyCount() == 3) {
          View sub = CellRef(table.RowAt(static_cast<int>(i)).AsCursor(), Property('V', "sub")).GetView();
          Row x;
          x[Property('I', "x")].SetInt(static_cast<int>(rows.size() - i));
          ASSERT_GE(sub.AppendRow(x.AsRowRef()), 0);
        }
      }
      StorageIndexes indexes(storage);
      ASSERT_EQ(indexes.Add(c.declaration), IndexChange::kDone) << c.name;
      ASSERT_TRUE(storage.Commit());
    }
    {
      Storage unaware(file.Path(), StorageMode::kReadWrite);
      for (const char* layout : c.changes) ASSERT_GT(unaware.GetAs(layout).PropertyCount(), 0);
      ASSERT_TRUE(unaware.Commit());
    }
    Storage storage(file.Path(), StorageMode::kReadWrite);
    StorageIndexes indexes(storage);
    View table = storage.ViewNamed("t");
    std::vector<DeclaredIndex*> serving = indexes.Serving(*table.GetSequence());
    ASSERT_EQ(serving.size(), 1u) << c.name;
    DeclaredIndex& index = *serving[0];
    ASSERT_TRUE(index.Refresh()) << c.name;
    EXPECT_EQ(index.ReusedStoredMap(), c.reused) << c.name;
    for (int row = 0; row < table.Size(); ++row) {
      const Bytes value = CopyOfValue(*table.GetSequence(), row, c.searched);
      EXPECT_EQ(index.RowsEqual({value}), ScanBetween(table, c.searched, value, value)) << c.name;
    }
    if (c.declaration.kind == IndexKind::kOrdered) {
      EXPECT_EQ(index.Order(), SortedRows(table, c.searched)) << c.name;
    }
  }
}

// A model test: random edits, commits, rollbacks and reopenings, each followed by lookups that
// must find what a scan finds. Single-row appends, inserts, removals and cell sets, which the
// indexes follow in memory, make most of the steps.
TEST(DeclaredIndex, random_edits_keep_both_kinds_equal_to_a_scan) {
  const unsigned seed = 24;
  std::mt19937 random(seed);
  TempFile file;
  auto storage = std::make_unique<Storage>(file.Path(), StorageMode::kReadWrite);
  People(*storage, {});
  auto indexes = std::make_unique<StorageIndexes>(*storage);
  ASSERT_EQ(indexes->Add({"people", IndexKind::kHash, {kName}}), IndexChange::kDone);
  ASSERT_EQ(indexes->Add({"people", IndexKind::kOrdered, {kAge}}), IndexChange::kDone);
  ASSERT_TRUE(storage->Commit());
  const char* names[] = {"ann", "ANN", "bo", "cy", "Di"};
  std::string trace;
  for (int step = 0; step < 800; ++step) {
    View people = storage->ViewNamed("people");
    const int size = people.Size();
    const unsigned op = random() % 13;
    trace += std::to_string(op);
    switch (op) {
      case 0:
      case 1:
      case 2: {
        Row row;
        row[kName].SetString(names[random() % 5]);
        row[kAge].SetInt(static_cast<int>(random() % 10));
        people.InsertRows(static_cast<int>(random() % (size + 1)), row.AsRowRef());
        break;
      }
      case 3:
        if (size > 0) people.RemoveRows(static_cast<int>(random() % size));
        break;
      case 4:
        if (size > 0) CellRef(people.RowAt(random() % size).AsCursor(), kAge).SetInt(random() % 10);
        break;
      case 5:
        ASSERT_TRUE(storage->Commit()) << "seed " << seed;
        break;
      case 6:
        ASSERT_TRUE(storage->Rollback()) << "seed " << seed;
        break;
      case 8:
      case 9: {
        Row row;
        row[kName].SetString(names[random() % 5]);
        row[kAge].SetInt(static_cast<int>(random() % 10));
        people.InsertRows(size, row.AsRowRef());
        break;
      }
      case 10:
        if (size > 0) {
          CellRef(people.RowAt(random() % size).AsCursor(), kName).SetString(names[random() % 5]);
        }
        break;
      case 11:
        if (size > 1) people.RemoveRows(static_cast<int>(random() % (size - 1)), 2);
        break;
      case 12:
        if (size > 0) people.RemoveRows(size - 1);
        break;
      default:
        indexes.reset();
        storage.reset();
        storage = std::make_unique<Storage>(file.Path(), StorageMode::kReadWrite);
        indexes = std::make_unique<StorageIndexes>(*storage);
        break;
    }
    people = storage->ViewNamed("people");
    std::vector<DeclaredIndex*> serving = indexes->Serving(*people.GetSequence());
    ASSERT_EQ(serving.size(), 2u) << "seed " << seed << " step " << step << " " << trace;
    for (DeclaredIndex* index : serving) ASSERT_TRUE(index->Refresh()) << "seed " << seed;
    const Bytes name = TextValue(names[random() % 5]);
    const Bytes age = IntValue(static_cast<int>(random() % 10));
    ASSERT_EQ(serving[0]->RowsEqual({name}), ScanBetween(people, kName, name, name))
        << "seed " << seed << " step " << step;
    ASSERT_EQ(serving[1]->RowsBetween(&age, nullptr),
              ScanBetween(people, kAge, age, IntValue(1 << 30)))
        << "seed " << seed << " step " << step;
    ASSERT_EQ(serving[1]->Order(), SortedRows(people, kAge)) << "seed " << seed << " step " << step;
  }
}

}  // namespace
}  // namespace lodex
