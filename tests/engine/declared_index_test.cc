// Declared indexes: hash and ordered indexes over a storage's top-level views, kept in the
// datafile and found the same rows as a comparison of every row.
#include "engine/query/index/declared_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/util/compare.h"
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

TEST(DeclaredIndex, an_ordered_index_holds_the_order_of_a_sort_on_its_keys) {
  Storage storage;
  View people = People(storage, kFamily);
  StorageIndexes indexes(storage);
  ASSERT_EQ(indexes.Add({"people", IndexKind::kOrdered, {kAge}}), IndexChange::kDone);
  View keys;
  keys.AddProperty(kAge);
  const View sorted = people.SortBy(keys);
  std::vector<int32_t> expected;
  for (int i = 0; i < sorted.Size(); ++i)
    expected.push_back(people.IndexOf(sorted.RowAt(i).AsCursor()));
  EXPECT_EQ(OnlyIndex(indexes, people).Order(), expected);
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
      Storage storage(file.Path(), kReadWrite);
      People(storage, kFamily);
      StorageIndexes indexes(storage);
      ASSERT_EQ(indexes.Add({"people", kind, {kAge}}), IndexChange::kDone);
      ASSERT_TRUE(storage.Commit());
    }
    {
      Storage storage(file.Path(), kReadWrite);
      StorageIndexes indexes(storage);
      View people = storage.ViewNamed("people");
      EXPECT_TRUE(OnlyIndex(indexes, people).ReusedStoredMap());
    }
    {
      Storage unaware(file.Path(), kReadWrite);
      CellRef(unaware.ViewNamed("people").RowAt(5).AsCursor(), kAge).SetInt(41);
      ASSERT_TRUE(unaware.Commit());
    }
    Storage storage(file.Path(), kReadWrite);
    StorageIndexes indexes(storage);
    View people = storage.ViewNamed("people");
    DeclaredIndex& index = OnlyIndex(indexes, people);
    EXPECT_FALSE(index.ReusedStoredMap());
    EXPECT_EQ(index.RowsEqual({IntValue(41)}), (std::vector<int>{3, 5}));
    EXPECT_TRUE(index.RowsEqual({IntValue(7)}).empty());
  }
}

TEST(DeclaredIndex, a_rollback_brings_back_the_committed_rows_and_their_index) {
  TempFile file;
  Storage storage(file.Path(), kReadWrite);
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

// The rows of `view` in the order of a sort on `key`.
std::vector<int32_t> SortedRows(const View& view, const Property& key) {
  View keys;
  keys.AddProperty(key);
  const View sorted = view.SortBy(keys);
  std::vector<int32_t> rows;
  for (int i = 0; i < sorted.Size(); ++i) rows.push_back(view.IndexOf(sorted.RowAt(i).AsCursor()));
  return rows;
}

// A model test: random edits, commits, rollbacks and reopenings, each followed by lookups that
// must find what a scan finds. Single-row appends, inserts, removals and cell sets, which the
// indexes follow in memory, make most of the steps.
TEST(DeclaredIndex, random_edits_keep_both_kinds_equal_to_a_scan) {
  const unsigned seed = 24;
  std::mt19937 random(seed);
  TempFile file;
  auto storage = std::make_unique<Storage>(file.Path(), kReadWrite);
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
        storage = std::make_unique<Storage>(file.Path(), kReadWrite);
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
