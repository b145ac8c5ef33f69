// The aside store: the bytes its change lists describe, and what a damaged
// store may cost a storage that reads through it.
#include "engine/db/aside_store.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/column.h"
#include "engine/persist/persist.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/numbered_rows.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::FillNumberedRows;
using testing_support::MemoryFileStrategy;

const Property kOrigin('I', "_O");
const Property kList('V', "_D");
const Property kSkip('I', "_K");
const Property kResize('I', "_R");
const Property kBytes('B', "_B");
const Property kText('S', "text");

struct Change {
  int32_t skip;
  int32_t resize;
  std::string bytes;
};

View ChangeList(const std::vector<Change>& changes) {
  View list;
  for (const Change& change : changes) {
    Row row;
    row[kSkip].SetInt(change.skip);
    row[kResize].SetInt(change.resize);
    row[kBytes].SetBytes(Bytes(change.bytes.data(), static_cast<int32_t>(change.bytes.size()), true));
    list.AppendRow(row.AsRowRef());
  }
  return list;
}

// Makes `changes` the change list of row `row` of the store "_C" in `aside`.
void SetChanges(Storage& aside, int row, const std::vector<Change>& changes) {
  CellRef(aside.ViewNamed("_C").RowAt(row).AsCursor(), kList).SetView(ChangeList(changes));
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct MaterializeCase {
  const char* name;
  std::vector<Change> changes;
  int32_t size;
  std::string bytes;
  int64_t described;
};

class AsideRow : public testing::TestWithParam<MaterializeCase> {};

TEST_P(AsideRow, gives_the_first_bytes_it_describes_without_building_the_rest) {
  const MaterializeCase& c = GetParam();
  auto aside = std::make_shared<Storage>();
  View changes = aside->GetAs(AsideStore::kDescription);
  Row row;
  row[kOrigin].SetInt(0);
  changes.AppendRow(row.AsRowRef());
  SetChanges(*aside, 0, c.changes);
  AsideStore store(aside);
  Strategy noFile;

  EXPECT_EQ(Text(store.Materialize(0, c.size, noFile)), c.bytes);
  EXPECT_EQ(store.DescribedLength(0, c.size, noFile), c.described);
  EXPECT_TRUE(store.Materialize(1, c.size, noFile).empty());
  EXPECT_EQ(store.DescribedLength(1, c.size, noFile), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AsideRow,
    testing::Values(
        MaterializeCase{"whole_content", {{0, 0, "abcdef"}}, 6, "abcdef", 6},
        MaterializeCase{"cut_to_the_column_size", {{0, 0, "abcdef"}}, 4, "abcd", 6},
        MaterializeCase{"shorter_than_the_column", {{0, 0, "ab"}}, 4, "ab", 2},
        MaterializeCase{"insert_write_skip_remove",
                        {{0, 4, ""}, {0, 0, "ab"}, {1, -1, ""}, {0, 0, "c"}}, 4, std::string("ab\0c", 4), 4},
        MaterializeCase{"skip_past_the_end_stops_there", {{0, 0, "ab"}, {100, 0, "cd"}}, 4, "abcd", 4},
        MaterializeCase{"huge_insert_overwritten", {{0, INT_MAX, "abcd"}}, 4, "abcd", INT_MAX},
        MaterializeCase{"huge_insert_past_the_column", {{0, 0, "abcd"}, {0, INT_MAX, "xy"}}, 4, "abcd",
                        int64_t{INT_MAX} + 4},
        MaterializeCase{"huge_inserts_in_every_change",
                        {{0, INT_MAX, "ab"}, {0, INT_MAX, "cd"}, {0, INT_MAX, ""}}, 4, "abcd",
                        3 * int64_t{INT_MAX}},
        // A removal still to come pulls bytes from past the column's size into it: they are kept.
        MaterializeCase{"removal_pulls_later_bytes_in",
                        {{0, 6, ""}, {0, 0, "ab"}, {0, -2, ""}, {0, 0, "c"}}, 4, std::string("abc\0", 4), 4},
        MaterializeCase{"huge_insert_removed_again",
                        {{0, INT_MAX, ""}, {0, -INT_MAX, ""}, {0, 0, "abcd"}}, 4, "abcd", 4},
        MaterializeCase{"huge_insert_behind_the_bytes_removed_again",
                        {{0, 0, "abcd"}, {0, INT_MAX, ""}, {0, -INT_MAX, "xy"}}, 4, "abcd", 6},
        MaterializeCase{"removal_past_the_end_removes_what_is_there",
                        {{0, 3, ""}, {0, 0, "a"}, {0, -1000, ""}, {0, 0, "de"}}, 4, "ade", 3}),
    [](const auto& info) { return info.param.name; });

#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
void LimitAddressSpace(rlim_t bytes) {
  const rlimit limit{bytes, bytes};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}
#endif

// A datafile holding view "a" of 10 rows.
std::vector<uint8_t> NumberedDatafile() {
  MemoryFileStrategy file;
  Storage storage(file, StorageMode::kReadWrite);
  FillNumberedRows(storage.GetAs("a[x:I,text:S]"), 10, 1);
  EXPECT_TRUE(storage.Commit());
  return file.File();
}

// A storage kept read-only whose first commit went into an aside store.
class DamagedAsideStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage.SetAside(aside));
    CellRef(storage.ViewNamed("a").RowAt(2).AsCursor(), kText).SetString("aside");
    ASSERT_TRUE(storage.Commit());
    expected = Dump(storage);
    const Cursor first = aside->ViewNamed("_C").RowAt(0).AsCursor();
    const Cursor content = CellRef(first, kList).GetView().RowAt(0).AsCursor();
    const Bytes bytes = CellRef(content, kBytes).GetBytes();
    stored.assign(reinterpret_cast<const char*>(bytes.Contents()), bytes.Size());
  }

  MemoryFileStrategy mainFile{NumberedDatafile()};
  MemoryFileStrategy asideFile;
  std::shared_ptr<Storage> aside = std::make_shared<Storage>(asideFile, StorageMode::kReadWrite);
  Storage storage{mainFile, StorageMode::kReadOnly};
  std::string expected;
  // The content of the first column stored aside.
  std::string stored;
};

struct HugeChange {
  const char* name;
  // The change list of the first column stored aside, made from its content.
  std::vector<Change> (*changes)(const std::string& stored);
};

class HugeChangeUnderAMemoryLimit : public DamagedAsideStore,
                                    public testing::WithParamInterface<HugeChange> {};

TEST_P(HugeChangeUnderAMemoryLimit, still_reads_the_columns_bytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized executable reserves more address space than the limit allows";
#elif defined(_WIN32)
  GTEST_SKIP() << "Windows has no limit of a process's address space (setrlimit)";
#else
  SetChanges(*aside, 0, GetParam().changes(stored));
  // In a child limited to 1 GB of address space: 2 GB of inserted zeros would end it.
  EXPECT_EXIT(
      {
        LimitAddressSpace(1L << 30);
        const bool reloaded = storage.SetAside(aside);
        std::exit(reloaded && Dump(storage) == expected && !storage.IsDamaged() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HugeChangeUnderAMemoryLimit,
    testing::Values(HugeChange{"insert_before_the_bytes",
                               [](const std::string& stored) { return std::vector<Change>{{0, INT_MAX, stored}}; }},
                    HugeChange{"insert_removed_again",
                               [](const std::string& stored) {
                                 return std::vector<Change>{{0, INT_MAX, ""}, {0, -INT_MAX, ""}, {0, 0, stored}};
                               }}),
    [](const auto& info) { return info.param.name; });

TEST_F(DamagedAsideStore, column_larger_than_its_row_describes_is_emptied_and_the_datafile_damaged) {
  // Only the half stored supplies bytes: no origin in the main datafile adds to them.
  CellRef(aside->ViewNamed("_C").RowAt(0).AsCursor(), kOrigin).SetInt(0);
  SetChanges(*aside, 0, {{0, 0, stored.substr(0, stored.size() / 2)}});
  EXPECT_TRUE(storage.SetAside(aside));
  // The view's columns are checked as it is first read.
  EXPECT_NE(Dump(storage), expected);
  EXPECT_TRUE(storage.IsDamaged());

}

TEST_F(DamagedAsideStore, reference_claiming_two_gigabytes_is_refused_before_anything_is_allocated) {
  Column column(&storage.StrategyOf());
  column.AttachAt(~0, INT_MAX);
  storage.PersistOf().LocationRead(column);
  EXPECT_TRUE(storage.IsDamaged());
  EXPECT_EQ(column.Size(), 0);
  EXPECT_EQ(column.Position(), 0);
}

struct ColumnReference {
  const char* name;
  std::vector<Change> (*changes)(const std::string& stored);
  // The size the table of contents claims for the column; -1: the stored content's.
  int32_t size;
  bool accepted;
};

class ReferenceIntoTheStore : public DamagedAsideStore,
                              public testing::WithParamInterface<ColumnReference> {};

// A column is taken from the store only when its row describes all of its bytes and holds nearly
// all of them: zeros its changes insert and never write may not make up a large column.
TEST_P(ReferenceIntoTheStore, is_accepted_only_when_the_row_holds_its_bytes) {
  const ColumnReference& c = GetParam();
  // Only the changes supply bytes: no origin in the main datafile adds to them.
  CellRef(aside->ViewNamed("_C").RowAt(0).AsCursor(), kOrigin).SetInt(0);
  SetChanges(*aside, 0, c.changes(stored));
  const int32_t size = c.size < 0 ? static_cast<int32_t>(stored.size()) : c.size;
  Column column(&storage.StrategyOf());
  column.AttachAt(~0, size);
  storage.PersistOf().LocationRead(column);
  EXPECT_EQ(storage.IsDamaged(), !c.accepted);
  EXPECT_EQ(column.Size(), c.accepted ? size : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReferenceIntoTheStore,
    testing::Values(
        ColumnReference{"whole_content", [](const std::string& s) { return std::vector<Change>{{0, 0, s}}; }, -1,
                        true},
        ColumnReference{"huge_insert_before_the_content",
                        [](const std::string& s) { return std::vector<Change>{{0, INT_MAX, s}}; }, -1, true},
        ColumnReference{"two_gigabytes_of_inserted_zeros",
                        [](const std::string& s) { return std::vector<Change>{{0, INT_MAX, s}}; }, INT_MAX, false},
        ColumnReference{"a_megabyte_of_inserted_zeros_is_tolerated",
                        [](const std::string& s) { return std::vector<Change>{{0, 1 << 20, s}}; },
                        1 << 20, true},
        ColumnReference{"more_zeros_than_that_are_not",
                        [](const std::string& s) { return std::vector<Change>{{0, 1 << 21, s}}; },
                        1 << 21, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DamagedAsideStore, sound_store_reads_back_undamaged) {
  Column column(&storage.StrategyOf());
  column.AttachAt(~0, static_cast<int32_t>(stored.size()));
  storage.PersistOf().LocationRead(column);
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(column.Size(), static_cast<int32_t>(stored.size()));
  EXPECT_TRUE(storage.SetAside(aside));
  EXPECT_EQ(Dump(storage), expected);
}

// The aside store keeps its storage: released by everyone else, it still receives the commits of
// the storage that uses it, and it commits itself (automatic commit) only when that user goes.
TEST(AsideStoreLifetime, outlives_its_other_holders_and_commits_after_its_user) {
  const std::vector<uint8_t> original = NumberedDatafile();
  MemoryFileStrategy mainFile(original);
  MemoryFileStrategy asideFile;
  std::string expected;
  {
    auto storage = std::make_shared<Storage>(mainFile, StorageMode::kReadOnly);
    {
      auto aside = std::make_shared<Storage>(asideFile, StorageMode::kReadWrite);
      ASSERT_FALSE(aside->SetAutoCommit(true));
      ASSERT_TRUE(storage->SetAside(aside));
    }
    CellRef(storage->ViewNamed("a").RowAt(2).AsCursor(), kText).SetString("aside");
    storage->SetAutoCommit(true);
    expected = Dump(*storage);
    EXPECT_TRUE(asideFile.File().empty());
  }
  EXPECT_EQ(mainFile.File(), original);
  ASSERT_FALSE(asideFile.File().empty());

  // The files first: the storages read through them until they go.
  MemoryFileStrategy reopenedMain(original);
  MemoryFileStrategy reopenedAside(asideFile.File());
  Storage storage(reopenedMain, StorageMode::kReadOnly);
  ASSERT_TRUE(storage.SetAside(std::make_shared<Storage>(reopenedAside, StorageMode::kReadOnly)));
  EXPECT_EQ(Dump(storage), expected);
}

// A base file that holds no datafile yet: what its storage commits goes into the aside store, and
// reads back when both are opened again.
TEST(AsideStoreOnAnEmptyBase, reads_back_what_was_committed_into_it) {
  MemoryFileStrategy mainFile;
  MemoryFileStrategy asideFile;
  std::string expected;
  {
    Storage storage(mainFile, StorageMode::kReadWrite);
    auto aside = std::make_shared<Storage>(asideFile, StorageMode::kReadWrite);
    ASSERT_TRUE(storage.SetAside(aside));
    View logs = storage.GetAs("logs[msg:S]");
    Row row;
    row[Property('S', "msg")].SetString("hi");
    logs.AppendRow(row.AsRowRef());
    ASSERT_TRUE(storage.Commit());
    expected = Dump(storage);
  }
  ASSERT_TRUE(mainFile.File().empty());
  ASSERT_FALSE(asideFile.File().empty());

  MemoryFileStrategy reopenedMain(mainFile.File());
  MemoryFileStrategy reopenedAside(asideFile.File());
  Storage storage(reopenedMain, StorageMode::kReadWrite);
  ASSERT_TRUE(storage.SetAside(std::make_shared<Storage>(reopenedAside, StorageMode::kReadWrite)));
  EXPECT_EQ(Dump(storage), expected);
  EXPECT_EQ(storage.ViewNamed("logs").Size(), 1);
}

struct CycleCase {
  const char* name;
  // (user, aside): storage `user` sets its changes aside into storage `aside`, in this order.
  std::vector<std::pair<int, int>> attachments;
  // Whether each attachment is accepted.
  std::vector<bool> accepted;
};

class AsideCycle : public testing::TestWithParam<CycleCase> {};

// The aside store of `storage`'s persist, or null.
const Storage* AsideOf(const Storage& storage) {
  const AsideStore* store = storage.Aside();
  return store != nullptr ? &store->StorageOf() : nullptr;
}

TEST_P(AsideCycle, storage_is_never_set_aside_into_itself_directly_or_through_others) {
  const CycleCase& c = GetParam();
  std::vector<std::unique_ptr<MemoryFileStrategy>> files;
  std::vector<std::shared_ptr<Storage>> storages;
  for (int i = 0; i < 3; ++i) {
    files.push_back(std::make_unique<MemoryFileStrategy>(NumberedDatafile()));
    storages.push_back(std::make_shared<Storage>(*files.back(), StorageMode::kReadWrite));
  }
  for (size_t i = 0; i < c.attachments.size(); ++i) {
    Storage& user = *storages[c.attachments[i].first];
    const std::shared_ptr<Storage>& aside = storages[c.attachments[i].second];
    const Storage* before = AsideOf(user);
    EXPECT_EQ(!aside->SetsAsideInto(user), c.accepted[i]) << "attachment " << i;
    EXPECT_EQ(user.SetAside(aside), c.accepted[i]) << "attachment " << i;
    // A refused attachment leaves the store that was there.
    EXPECT_EQ(AsideOf(user), c.accepted[i] ? aside.get() : before) << "attachment " << i;
  }
  EXPECT_FALSE(storages[0]->SetAside(nullptr));
  // Nothing was refused in a way that lost the rows.
  for (const auto& storage : storages) EXPECT_EQ(storage->ViewNamed("a").Size(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, AsideCycle,
    testing::Values(CycleCase{"itself", {{0, 0}}, {false}},
                    CycleCase{"each_other", {{0, 1}, {1, 0}}, {true, false}},
                    CycleCase{"round_three", {{0, 1}, {1, 2}, {2, 0}}, {true, true, false}},
                    CycleCase{"chain_then_shortcut", {{0, 1}, {1, 2}, {0, 2}}, {true, true, true}},
                    CycleCase{"same_store_again", {{0, 1}, {0, 1}}, {true, true}},
                    CycleCase{"two_users_one_store", {{0, 2}, {1, 2}}, {true, true}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lodex
