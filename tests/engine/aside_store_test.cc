// The aside store: the bytes its change lists describe, and what a damaged
// store may cost a storage that reads through it.
#include "engine/aside_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/column.h"
#include "engine/persist.h"
#include "engine/row.h"
#include "engine/storage.h"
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

TEST_P(AsideRow, GivesTheFirstBytesItDescribesWithoutBuildingTheRest) {
  const MaterializeCase& c = GetParam();
  Storage aside;
  View changes = aside.GetAs(AsideStore::kDescription);
  Row row;
  row[kOrigin].SetInt(0);
  changes.AppendRow(row.AsRowRef());
  SetChanges(aside, 0, c.changes);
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
        MaterializeCase{"removal_past_the_end_removes_what_is_there",
                        {{0, 3, ""}, {0, 0, "a"}, {0, -1000, ""}, {0, 0, "de"}}, 4, "ade", 3}),
    [](const auto& info) { return info.param.name; });

#if !defined(__SANITIZE_ADDRESS__)
void LimitAddressSpace(rlim_t bytes) {
  const rlimit limit{bytes, bytes};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}
#endif

// A datafile holding view "a" of 10 rows.
std::vector<uint8_t> NumberedDatafile() {
  MemoryFileStrategy file;
  Storage storage(file, kReadWrite);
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
    const Cursor first = aside.ViewNamed("_C").RowAt(0).AsCursor();
    const Cursor content = CellRef(first, kList).GetView().RowAt(0).AsCursor();
    const Bytes bytes = CellRef(content, kBytes).GetBytes();
    stored.assign(reinterpret_cast<const char*>(bytes.Contents()), bytes.Size());
  }

  MemoryFileStrategy mainFile{NumberedDatafile()};
  MemoryFileStrategy asideFile;
  Storage aside{asideFile, kReadWrite};
  Storage storage{mainFile, kReadOnly};
  std::string expected;
  // The content of the first column stored aside.
  std::string stored;
};

TEST_F(DamagedAsideStore, HugeInsertBeforeAColumnsBytesStillReadsThemUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized executable reserves more address space than the limit allows";
#else
  SetChanges(aside, 0, {{0, INT_MAX, stored}});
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

TEST_F(DamagedAsideStore, ColumnLargerThanItsRowDescribesIsEmptiedAndTheDatafileDamaged) {
  // Only the half stored supplies bytes: no origin in the main datafile adds to them.
  CellRef(aside.ViewNamed("_C").RowAt(0).AsCursor(), kOrigin).SetInt(0);
  SetChanges(aside, 0, {{0, 0, stored.substr(0, stored.size() / 2)}});
  EXPECT_TRUE(storage.SetAside(aside));
  // The view's columns are checked as it is first read.
  EXPECT_NE(Dump(storage), expected);
  EXPECT_TRUE(storage.IsDamaged());

}

TEST_F(DamagedAsideStore, ReferenceClaimingTwoGigabytesIsRefusedBeforeAnythingIsAllocated) {
  Column column(&storage.StrategyOf());
  column.AttachAt(~0, INT_MAX);
  storage.PersistOf().LocationRead(column);
  EXPECT_TRUE(storage.IsDamaged());
  EXPECT_EQ(column.Size(), 0);
  EXPECT_EQ(column.Position(), 0);
}

TEST_F(DamagedAsideStore, SoundStoreReadsBackUndamaged) {
  Column column(&storage.StrategyOf());
  column.AttachAt(~0, static_cast<int32_t>(stored.size()));
  storage.PersistOf().LocationRead(column);
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(column.Size(), static_cast<int32_t>(stored.size()));
  EXPECT_TRUE(storage.SetAside(aside));
  EXPECT_EQ(Dump(storage), expected);
}

}  // namespace
}  // namespace lodex
