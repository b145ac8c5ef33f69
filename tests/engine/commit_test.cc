// Committing storages: what each open mode writes and where, free space,
// serialisation to streams, rollback and automatic commit.
#include "engine/persist/persist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/datafile_dump.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/memory_stream.h"
#include "tests/engine/numbered_rows.h"
#include "tests/engine/temp_file.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::DumpOf;
using testing_support::FillNumberedRows;
using testing_support::MemoryStream;
using testing_support::MemoryFileStrategy;
using Bytes8 = std::vector<uint8_t>;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

const Property kX('I', "x");
const Property kY('I', "y");
const Property kText('S', "text");


// A datafile holding views "a" and "b", each of `rows` rows.
Bytes8 TwoViewDatafile(int rows) {
  MemoryFileStrategy file;
  Storage storage(file, StorageMode::kReadWrite);
  FillNumberedRows(storage.GetAs("a[x:I,text:S]"), rows, 1);
  FillNumberedRows(storage.GetAs("b[x:I,text:S]"), rows, 2);
  EXPECT_TRUE(storage.Commit());
  return file.File();
}

// The byte ranges a version uses: every column it references (learnt by
// loading it read-write and touching every subview), its header and tail.
Ranges UsedRanges(const Bytes8& bytes) {
  MemoryFileStrategy file(bytes);
  Storage storage(file, StorageMode::kReadWrite);
  Dump(storage);
  const std::vector<int32_t>& free = storage.PersistOf().GetAllocator()->Ints();
  Ranges used{{0, 8}, {static_cast<int64_t>(bytes.size()) - 16, static_cast<int64_t>(bytes.size())}};
  for (size_t i = 1; i + 2 < free.size(); i += 2) {
    if (free[i] < free[i + 1]) used.emplace_back(std::max(free[i], 8), free[i + 1]);
  }
  return used;
}

bool Overlaps(const MemoryFileStrategy::Write& w, const Ranges& ranges) {
  for (auto [start, end] : ranges) {
    if (w.position < end && start < w.position + w.length) return true;
  }
  return false;
}

class ModeTest : public testing::TestWithParam<StorageMode> {};

TEST_P(ModeTest, new_empty_storage_commits_nothing) {
  MemoryFileStrategy file;
  Storage storage(file, GetParam());
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(file.WriteCount(), 0);
  EXPECT_TRUE(file.File().empty());
}

TEST_P(ModeTest, unchanged_storage_commits_nothing) {
  MemoryFileStrategy file(TwoViewDatafile(10));
  Storage storage(file, GetParam());
  Dump(storage);
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(file.WriteCount(), 0);

  CellRef(storage.ViewNamed("a").RowAt(3).AsCursor(), kX).SetInt(-5);
  CellRef(storage.ViewNamed("b").RowAt(3).AsCursor(), kText).SetString("longer text");
  ASSERT_TRUE(storage.Commit());
  const int writes = file.WriteCount();
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(file.WriteCount(), writes);
}

TEST_P(ModeTest, changes_survive_reopening) {
  MemoryFileStrategy file(TwoViewDatafile(10));
  std::string expected;
  {
    Storage storage(file, GetParam());
    View a = storage.ViewNamed("a");
    a.RemoveRows(2, 3);
    CellRef(a.RowAt(0).AsCursor(), kText).SetString("changed");
    FillNumberedRows(storage.GetAs("c[x:I,text:S]"), 4, 9);
    ASSERT_TRUE(storage.Commit());
    expected = Dump(storage);
  }
  EXPECT_EQ(DumpOf(file.File()), expected);
}

// A column that the layout no longer describes is gone once a commit has written a version without
// it, in every mode: what reads back is what the file holds, and a column of that name added again
// starts from defaults.
TEST_P(ModeTest, a_column_dropped_from_the_layout_is_gone_after_the_commit) {
  MemoryFileStrategy file;
  Storage storage(file, GetParam());
  const Property kK('I', "k");
  const Property kE('I', "e");
  View v = storage.GetAs("v[k:I,e:I]");
  ASSERT_TRUE(v.InsertRows(0, Row().AsRowRef(), 1));
  ASSERT_TRUE(CellRef(v.RowAt(0).AsCursor(), kK).SetInt(1));
  ASSERT_TRUE(CellRef(v.RowAt(0).AsCursor(), kE).SetInt(42));
  ASSERT_TRUE(storage.Commit());
  v = storage.GetAs("v[k:I]");
  ASSERT_TRUE(storage.Commit());

  EXPECT_LT(v.PropertyIndex(kE.Id()), 0);
  EXPECT_EQ(Dump(storage), DumpOf(file.File()));
  v = storage.GetAs("v[k:I,e:I]");
  EXPECT_EQ(CellRef(v.RowAt(0).AsCursor(), kE).GetInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Writable, ModeTest, testing::Values(StorageMode::kReadWrite, StorageMode::kExtend),
                         [](const auto& info) { return info.param == StorageMode::kReadWrite ? "read_write" : "extend"; });

TEST(Commit, storages_on_named_files_commit_in_every_writable_mode) {
  testing_support::TempFile file;
  std::string expected;
  {
    Storage created(file.Path(), StorageMode::kReadWrite);
    EXPECT_TRUE(created.IsOpen());
    FillNumberedRows(created.GetAs("a[x:I,text:S]"), 100, 3);
    ASSERT_TRUE(created.Commit());
    // The map is rebuilt after the commit: the columns now read from it.
    expected = Dump(created);
  }
  EXPECT_EQ(file.Permissions(), testing_support::TempFile::NewFilePermissions());
  const size_t firstLength = file.Read().size();
  {
    Storage extended(file.Path(), StorageMode::kExtend);
    EXPECT_EQ(Dump(extended), expected);
    CellRef(extended.ViewNamed("a").RowAt(9).AsCursor(), kText).SetString("extended");
    ASSERT_TRUE(extended.Commit());
    expected = Dump(extended);
  }
  EXPECT_GT(file.Read().size(), firstLength);
  {
    Storage rewritten(file.Path(), StorageMode::kReadWrite);
    EXPECT_EQ(Dump(rewritten), expected);
    rewritten.ViewNamed("a").RemoveRows(0, 50);
    ASSERT_TRUE(rewritten.Commit());
    expected = Dump(rewritten);
  }
  Storage reopened(file.Path(), StorageMode::kReadOnly);
  EXPECT_EQ(Dump(reopened), expected);
  EXPECT_EQ(reopened.ViewNamed("a").Size(), 50);
}

// The bytes of the smallest interesting datafile, "v[i:I,s:S]" with rows
// (1, "ab") and (300, ""): columns from 8 in walk order, the entry of v's
// one row behind them, the table of contents last, then the tail.
const Bytes8 kTwoRowDatafile = {
    0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x3C,  // header: "JL", length 60
    0x01, 0x00, 0x2C, 0x01,                          // i at 8: 16-bit 1 and 300
    'a',  'b',  0x00,                                // s data at 12: "ab" and its zero byte
    0x03, 0x00, 0x00, 0x00, 0x00,                    // s sizes at 15: 3 and 0, 2 rows of 2 bits saved as 5 bytes
    0x80, 0x82, 0x84, 0x88, 0x83, 0x8C, 0x85, 0x8F, 0x80,  // v's entry at 20: 2 rows, i, s data, sizes, no memos
    0x80, 0x8A, 'v',  '[',  'i',  ':',  'I',  ',',  's',  ':',  'S',  ']',
    0x81, 0x89, 0x94,                                // table of contents at 29: 1 row, v's 9 bytes at 20
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C,  // end mark at 44
    0x80, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x1D,  // table of contents: 15 bytes at 29
};

const Property kI('I', "i");
const Property kS('S', "s");

void FillTwoRows(Storage& storage) {
  View v = storage.GetAs("v[i:I,s:S]");
  Row row;
  row[kI].SetInt(1);
  row[kS].SetString("ab");
  v.AppendRow(row.AsRowRef());
  row[kI].SetInt(300);
  row[kS].SetString("");
  v.AppendRow(row.AsRowRef());
}

TEST_P(ModeTest, a_new_datafile_is_written_byte_for_byte) {
  MemoryFileStrategy file;
  Storage storage(file, GetParam());
  FillTwoRows(storage);
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(file.File(), kTwoRowDatafile);
}

// Changing i of the second row to 301 finds no gap below the old end, so
// the datafile grows: a growth marker over the 8 bytes after the old tail,
// the new i column, v's entry and table of contents, and a new tail. Only
// a read-write commit rewrites the header.
TEST_P(ModeTest, a_growing_commit_is_written_byte_for_byte) {
  MemoryFileStrategy file(kTwoRowDatafile);
  Storage storage(file, GetParam());
  CellRef(storage.ViewNamed("v").RowAt(1).AsCursor(), kI).SetInt(301);
  ASSERT_TRUE(storage.Commit());
  Bytes8 expected = kTwoRowDatafile;
  if (GetParam() == StorageMode::kReadWrite) expected[7] = 0x70;
  const Bytes8 grown = {
      0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x34,  // growth marker at 60: the new end is 52 bytes on
      0x01, 0x00, 0x2D, 0x01,                          // i at 68
      0x80, 0x82, 0x84, 0xC4, 0x83, 0x8C, 0x85, 0x8F, 0x80,  // v's entry at 72
      0x80, 0x8A, 'v',  '[',  'i',  ':',  'I',  ',',  's',  ':',  'S',  ']',
      0x81, 0x89, 0xC8,                                // table of contents at 81
      0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60,  // end mark at 96
      0x80, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x51,  // table of contents: 15 bytes at 81
  };
  expected.insert(expected.end(), grown.begin(), grown.end());
  EXPECT_EQ(file.File(), expected);
}

TEST(SaveTo, writes_the_datafile_byte_for_byte) {
  Storage storage;
  FillTwoRows(storage);
  MemoryStream stream;
  ASSERT_TRUE(storage.SaveTo(stream));
  EXPECT_EQ(stream.bytes, kTwoRowDatafile);
}

TEST(Commit, a_missing_file_opened_read_only_is_not_open) {
  testing_support::TempFile file;
  Storage storage(file.Path(), StorageMode::kReadOnly);
  EXPECT_FALSE(storage.IsOpen());
  EXPECT_FALSE(file.Exists());
  EXPECT_FALSE(storage.Commit());
}

TEST(Commit, read_only_and_memory_storages_refuse_to_commit) {
  MemoryFileStrategy file(TwoViewDatafile(3));
  Storage readOnly(file, StorageMode::kReadOnly);
  CellRef(readOnly.ViewNamed("a").RowAt(0).AsCursor(), kX).SetInt(7);
  EXPECT_FALSE(readOnly.Commit());
  EXPECT_EQ(file.WriteCount(), 0);

  Storage memory;
  FillNumberedRows(memory.GetAs("a[x:I,text:S]"), 2, 0);
  EXPECT_FALSE(memory.IsOpen());
  EXPECT_FALSE(memory.Commit());
  EXPECT_FALSE(memory.Rollback());
}

// Version 2 of a datafile whose view "a" lost most of its rows, which
// leaves a large gap where its columns were.
Bytes8 DatafileWithGaps() {
  MemoryFileStrategy file(TwoViewDatafile(2000));
  Storage storage(file, StorageMode::kReadWrite);
  storage.ViewNamed("a").RemoveRows(0, 1990);
  EXPECT_TRUE(storage.Commit());
  return file.File();
}

TEST(Commit, in_place_commit_writes_no_byte_the_previous_version_uses) {
  const Bytes8 previous = DatafileWithGaps();
  const Ranges used = UsedRanges(previous);
  const int64_t end = static_cast<int64_t>(previous.size());
  MemoryFileStrategy file(previous);
  Storage storage(file, StorageMode::kReadWrite);
  CellRef(storage.ViewNamed("b").RowAt(5).AsCursor(), kX).SetInt(123456);
  ASSERT_TRUE(storage.Commit());
  // The space the shrunk view left at the end is cut off.
  EXPECT_LT(static_cast<int64_t>(file.File().size()), end);
  ASSERT_FALSE(file.Writes().empty());
  bool switched = false;
  for (const auto& w : file.Writes()) {
    // Once the pointer at the old end names the new version, the previous one is gone: the tail
    // that then moves down to the new version's end may take its space.
    if (switched) break;
    switched = w.position == end - 8 && w.length == 8;
    bool isSwitch = (w.position == end - 8 || w.position == 0) && w.length == 8;
    if (!isSwitch) {
      EXPECT_FALSE(Overlaps(w, used)) << "write at " << w.position << " of " << w.length;
    }
  }
  EXPECT_TRUE(switched);
  EXPECT_EQ(DumpOf(file.File()), Dump(storage));
}

TEST(Commit, extend_mode_writes_nothing_below_the_old_end_and_keeps_the_header) {
  const Bytes8 previous = DatafileWithGaps();
  const int64_t end = static_cast<int64_t>(previous.size());
  MemoryFileStrategy file(previous);
  std::string expected;
  {
    Storage storage(file, StorageMode::kExtend);
    CellRef(storage.ViewNamed("b").RowAt(5).AsCursor(), kX).SetInt(123456);
    ASSERT_TRUE(storage.Commit());
    expected = Dump(storage);
  }
  ASSERT_FALSE(file.Writes().empty());
  for (const auto& w : file.Writes()) EXPECT_GE(w.position, end);
  EXPECT_TRUE(std::equal(previous.begin(), previous.end(), file.File().begin()));
  EXPECT_EQ(DumpOf(file.File()), expected);
}

TEST(Commit, free_space_reports_the_replaced_columns_and_the_old_table_of_contents) {
  const Bytes8 previous = TwoViewDatafile(50);
  MemoryFileStrategy file(previous);
  Storage storage(file, StorageMode::kReadWrite);
  Dump(storage);
  CellRef(storage.ViewNamed("a").RowAt(7).AsCursor(), kX).SetInt(99);
  ASSERT_TRUE(storage.Commit());
  int64_t bytes = 0;
  // a's x column, the column holding a's entry, and the old table of
  // contents: three gaps, as a's text columns lie between the first two.
  EXPECT_EQ(storage.FreeSpace(bytes), 3);

  // Exactly the bytes the previous version used and the new one does not.
  Ranges before = UsedRanges(previous);
  Ranges after = UsedRanges(file.File());
  int64_t expected = 0;
  const int64_t oldEnd = static_cast<int64_t>(previous.size()) - 16;
  for (int64_t at = 8; at < oldEnd; ++at) {
    auto inside = [at](const Ranges& ranges) {
      for (auto [s, e] : ranges) {
        if (s <= at && at < e) return true;
      }
      return false;
    };
    expected += inside(before) && !inside(after);
  }
  EXPECT_EQ(bytes, expected);
}

TEST(Commit, free_space_is_unknown_without_a_free_space_map) {
  MemoryFileStrategy file(TwoViewDatafile(5));
  Storage storage(file, StorageMode::kExtend);
  int64_t bytes = 0;
  EXPECT_EQ(storage.FreeSpace(bytes), -1);
}

// A storage whose datafile is big-endian, with numbers of every width.
Bytes8 BigEndianDatafile() {
  MemoryFileStrategy file;
  file.SetSwapped(true);
  Storage storage(file, StorageMode::kReadWrite);
  View v = storage.GetAs("v[i:I,l:L,f:F,d:D,s:S]");
  const int32_t ints[] = {1, -200, 40000, 7, 1 << 30};
  for (int32_t value : ints) {
    Row row;
    row[Property('I', "i")].SetInt(value);
    row[Property('L', "l")].SetLong(int64_t{value} << 20);
    row[Property('F', "f")].SetFloat(value / 4.0);
    row[Property('D', "d")].SetDouble(value / 3.0);
    row[Property('S', "s")].SetString(std::to_string(value));
    v.AppendRow(row.AsRowRef());
  }
  EXPECT_TRUE(storage.Commit());
  return file.File();
}

TEST(SaveTo, big_endian_storage_saves_big_endian_and_loads_the_same_rows) {
  const Bytes8 datafile = BigEndianDatafile();
  ASSERT_EQ(datafile[0], 'L');
  ASSERT_EQ(datafile[1], 'J');
  MemoryFileStrategy file(datafile);
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_EQ(CellRef(storage.ViewNamed("v").RowAt(2).AsCursor(), Property('I', "i")).GetInt(), 40000);

  MemoryStream stream;
  ASSERT_TRUE(storage.SaveTo(stream));
  ASSERT_GE(stream.bytes.size(), 24u);
  EXPECT_EQ(stream.bytes[0], 'L');
  EXPECT_EQ(stream.bytes[1], 'J');
  EXPECT_EQ(file.WriteCount(), 0);

  Storage copy;
  ASSERT_TRUE(copy.LoadFrom(stream));
  EXPECT_EQ(Dump(copy), Dump(storage));
  // The storage's own columns stay attached to their file.
  EXPECT_EQ(Dump(storage), DumpOf(datafile));
}

TEST(SaveTo, stream_is_a_complete_datafile) {
  MemoryFileStrategy file(TwoViewDatafile(20));
  Storage storage(file, StorageMode::kReadOnly);
  MemoryStream stream;
  ASSERT_TRUE(storage.SaveTo(stream));
  // The stream is itself a datafile that opens from a file.
  EXPECT_EQ(DumpOf(stream.bytes), Dump(storage));
  // Its header carries the final length.
  const Bytes8& b = stream.bytes;
  EXPECT_EQ(static_cast<size_t>(b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]), b.size());
}

TEST(LoadFrom, refuses_a_stream_without_datafile_and_keeps_the_storage) {
  MemoryFileStrategy file(TwoViewDatafile(3));
  Storage storage(file, StorageMode::kReadWrite);
  const std::string before = Dump(storage);
  MemoryStream garbage;
  garbage.bytes = {'J', 'L', 0x1A, 0, 0, 0, 0, 40, 1, 2, 3};
  EXPECT_FALSE(storage.LoadFrom(garbage));
  EXPECT_EQ(Dump(storage), before);
}

struct RootChange {
  const char* name;
  // Tries to change the root's row count; true when the engine reported success.
  std::function<bool(View& root)> change;
};

class RootRows : public testing::TestWithParam<RootChange> {};

TEST_P(RootRows, storage_root_keeps_its_one_row_so_the_datafile_still_loads) {
  MemoryFileStrategy file(TwoViewDatafile(3));
  Storage storage(file, StorageMode::kReadWrite);
  const std::string before = Dump(storage);
  View root = storage;
  EXPECT_FALSE(GetParam().change(root));
  EXPECT_EQ(storage.Size(), 1);
  EXPECT_EQ(Dump(storage), before);
  CellRef(storage.ViewNamed("a").RowAt(0).AsCursor(), kX).SetInt(-1);
  const std::string changed = Dump(storage);
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(DumpOf(file.File()), changed);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RootRows,
    testing::Values(
        RootChange{"append", [](View& v) { return v.AppendRow(Row().AsRowRef()) >= 0; }},
        RootChange{"insert_rows", [](View& v) { return v.InsertRows(0, Row().AsRowRef(), 2); }},
        RootChange{"insert_itself", [](View& v) { return v.InsertView(1, v); }},
        RootChange{"insert_through_the_sequence",
                   [](View& v) { return v.GetSequence()->InsertRows(1, v.RowAt(0).AsCursor(), 1); }},
        RootChange{"grow", [](View& v) { return v.SetSize(3); }},
        RootChange{"shrink", [](View& v) { return v.SetSize(0); }},
        RootChange{"negative_size", [](View& v) { return v.SetSize(-1); }},
        RootChange{"remove",
                   [](View& v) {
                     v.RemoveRows(0, 1);
                     return v.Size() != 1;
                   }}),
    [](const auto& info) { return info.param.name; });

TEST(Rollback, discards_changes_and_reloads) {
  MemoryFileStrategy file(TwoViewDatafile(10));
  Storage storage(file, StorageMode::kReadWrite);
  const std::string before = Dump(storage);
  View a = storage.ViewNamed("a");
  a.RemoveRows(0, 4);
  FillNumberedRows(storage.GetAs("c[x:I]"), 3, 5);
  EXPECT_TRUE(storage.Rollback());
  EXPECT_EQ(Dump(storage), before);
  // The view taken before keeps only what it held in memory.
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(file.WriteCount(), 0);
}

TEST(Rollback, after_a_failed_commit_returns_to_the_version_on_disk) {
  const Bytes8 original = TwoViewDatafile(10);
  MemoryFileStrategy file(original);
  Storage storage(file, StorageMode::kReadWrite);
  CellRef(storage.ViewNamed("a").RowAt(0).AsCursor(), kX).SetInt(-3);
  file.FailWrite(0);
  EXPECT_FALSE(storage.Commit());
  EXPECT_TRUE(storage.Rollback());
  EXPECT_EQ(Dump(storage), DumpOf(original));
}

// A commit that failed before it wrote the pointer to its version leaves the space it took free
// again: the next commit writes exactly what it would have written without the failure (a commit
// that does not fit under a file size limit may then be made smaller and fit).
TEST(Commit, a_commit_that_failed_before_its_pointer_leaves_its_space_to_the_next) {
  const Bytes8 original = TwoViewDatafile(10);
  MemoryFileStrategy direct(original);
  MemoryFileStrategy failing(original);
  for (MemoryFileStrategy* file : {&direct, &failing}) {
    Storage storage(*file, StorageMode::kReadWrite);
    FillNumberedRows(storage.ViewNamed("a"), 50, 3);
    if (file == &failing) {
      file->FailWrite(0);
      EXPECT_FALSE(storage.Commit());
    }
    ASSERT_TRUE(storage.Commit());
  }
  EXPECT_EQ(failing.File(), direct.File());
}

// Once the pointer is written the new version may be the one on disk: a commit that fails after
// it (here at the header) keeps that version's space, and the next commit writes nothing there
// before its own pointer.
TEST(Commit, a_commit_that_failed_after_its_pointer_keeps_the_space_of_both_versions) {
  const Bytes8 original = TwoViewDatafile(10);
  MemoryFileStrategy probe(original);
  {
    Storage storage(probe, StorageMode::kReadWrite);
    FillNumberedRows(storage.ViewNamed("a"), 50, 3);
    ASSERT_TRUE(storage.Commit());
  }
  MemoryFileStrategy file(original);
  Storage storage(file, StorageMode::kReadWrite);
  FillNumberedRows(storage.ViewNamed("a"), 50, 3);
  const std::string changed = Dump(storage);
  // The header is a read-write commit's last write.
  file.FailWrite(probe.WriteCount() - 1);
  EXPECT_FALSE(storage.Commit());
  const Bytes8 afterFailure = file.File();
  ASSERT_EQ(DumpOf(afterFailure), changed) << "the pointer made the new version live";
  const Ranges live = UsedRanges(afterFailure);
  const int64_t end = static_cast<int64_t>(afterFailure.size());
  const size_t failedWrites = file.Writes().size();

  FillNumberedRows(storage.ViewNamed("a"), 50, 4);
  ASSERT_TRUE(storage.Commit());
  for (size_t i = failedWrites; i < file.Writes().size(); ++i) {
    const MemoryFileStrategy::Write& w = file.Writes()[i];
    const bool isSwitch = (w.position == end - 8 || w.position == 0) && w.length == 8;
    if (!isSwitch) {
      EXPECT_FALSE(Overlaps(w, live)) << "write at " << w.position << " of " << w.length;
    }
  }
  EXPECT_EQ(DumpOf(file.File()), Dump(storage));
}

TEST(Commit, a_datafile_before_a_trailer_is_committed_and_still_found) {
  Bytes8 bytes = TwoViewDatafile(10);
  const size_t datafileLength = bytes.size();
  bytes.insert(bytes.end(), 40, 0x33);
  const uint8_t skip[8] = {0x80, 0, 0, 0, 0, 0, 0, 40};
  bytes.insert(bytes.end(), skip, skip + 8);
  MemoryFileStrategy file(bytes);
  std::string expected;
  {
    Storage storage(file, StorageMode::kReadWrite);
    CellRef(storage.ViewNamed("b").RowAt(1).AsCursor(), kText).SetString("after the trailer");
    ASSERT_TRUE(storage.Commit());
    expected = Dump(storage);
  }
  // The previous version's tail was never overwritten.
  EXPECT_TRUE(std::equal(bytes.begin() + datafileLength - 16, bytes.begin() + datafileLength,
                         file.File().begin() + datafileLength - 16));
  EXPECT_EQ(DumpOf(file.File()), expected);
}

// Batches of rows appended and committed one after the other, as an import commits them.
struct BatchCase {
  const char* name;
  // The table is told how many rows the batches bring (View::ExpectRows).
  bool expected;
  // Each batch also gives a row of an earlier batch a longer text.
  bool changesOldRows;
  // The batch whose first commit fails at its first write (-1: none); it is committed again.
  int failingBatch;
  // The storage releases its memory after every commit, failed or not, as the importers do.
  bool releasesMemory = false;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class Batches : public testing::TestWithParam<BatchCase> {
 protected:
  static constexpr int kBatches = 6;
  static constexpr int kRows = 2000;
  static constexpr const char* kLayout = "rows[id:I,name:S,weight:D]";

  // Appends batch b's rows column by column: ids of one width and texts of one length in every
  // batch, so that no column is rewritten for its values' sake.
  static void AppendBatch(View rows, int b) {
    std::vector<int32_t> ids(kRows);
    std::vector<double> weights(kRows);
    std::vector<std::string> names(kRows);
    std::vector<Bytes> idItems, nameItems, weightItems;
    for (int r = 0; r < kRows; ++r) {
      const int row = b * kRows + r;
      ids[r] = 100000 + row;
      weights[r] = row * 0.25;
      names[r] = "name" + std::to_string(10000 + row);
    }
    for (int r = 0; r < kRows; ++r) {
      idItems.emplace_back(&ids[r], 4, false);
      nameItems.emplace_back(names[r].c_str(), static_cast<int32_t>(names[r].size() + 1), false);
      weightItems.emplace_back(&weights[r], 8, false);
    }
    ASSERT_EQ(rows.AppendColumns(kRows, {{Property('I', "id"), idItems.data()},
                                         {kName, nameItems.data()},
                                         {Property('D', "weight"), weightItems.data()}}),
              b * kRows);
  }

  // The bytes a version takes when saved whole.
  static int64_t SavedSize(Storage& storage) {
    MemoryStream out;
    EXPECT_TRUE(storage.SaveTo(out));
    return static_cast<int64_t>(out.bytes.size());
  }

  static inline const Property kName{'S', "name"};
};

TEST_P(Batches, each_commit_reads_back_and_writes_no_byte_the_previous_version_uses) {
  const BatchCase& c = GetParam();
  MemoryFileStrategy file;
  Storage storage(file, StorageMode::kReadWrite);
  View rows = storage.GetAs(kLayout);
  if (c.expected) rows.ExpectRows(kBatches * kRows);
  for (int b = 0; b < kBatches; ++b) {
    const Bytes8 previous = file.File();
    const Ranges used = b == 0 ? Ranges{} : UsedRanges(previous);
    const size_t writesBefore = file.Writes().size();
    AppendBatch(rows, b);
    if (c.changesOldRows) CellRef(rows.RowAt(b).AsCursor(), kName).SetString("changed in batch " + std::to_string(b));
    if (b == c.failingBatch) {
      file.FailWrite(file.WriteCount());
      EXPECT_FALSE(storage.Commit());
      EXPECT_EQ(DumpOf(file.File()), DumpOf(previous)) << "batch " << b;
      if (c.releasesMemory) storage.ReleaseMemory();
    }
    const std::string expected = Dump(storage);
    ASSERT_TRUE(storage.Commit()) << "batch " << b;
    if (c.releasesMemory) storage.ReleaseMemory();
    EXPECT_EQ(DumpOf(file.File()), expected) << "batch " << b;
    EXPECT_EQ(Dump(storage), expected) << "batch " << b;
    // Until the pointer at the old end names the new version, the previous one stays whole.
    const int64_t end = static_cast<int64_t>(previous.size());
    for (size_t i = writesBefore; i < file.Writes().size(); ++i) {
      const MemoryFileStrategy::Write& w = file.Writes()[i];
      if (w.position == end - 8 && w.length == 8) break;
      if (w.position == 0 && w.length == 8) continue;
      EXPECT_FALSE(Overlaps(w, used)) << "batch " << b << ": write at " << w.position << " of " << w.length;
    }
  }
  Storage reopened(file, StorageMode::kReadOnly);
  EXPECT_EQ(Dump(reopened), Dump(storage));
  EXPECT_EQ(reopened.ViewNamed("rows").Size(), kBatches * kRows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Batches,
    testing::Values(BatchCase{"appended", false, false, -1}, BatchCase{"appended_expected", true, false, -1},
                    BatchCase{"changing_old_rows", false, true, -1},
                    BatchCase{"changing_old_rows_expected", true, true, -1},
                    BatchCase{"a_failed_commit", false, false, 2}, BatchCase{"a_failed_commit_expected", true, false, 2},
                    BatchCase{"a_failed_commit_changing_old_rows_expected", true, true, 3},
                    BatchCase{"released_between_batches_expected", true, false, -1, true},
                    BatchCase{"released_changing_old_rows", false, true, -1, true},
                    BatchCase{"released_around_a_failed_commit_changing_old_rows", true, true, 3, true}),
    [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// Told its rows, a table's batches after the first are written behind its columns' ends: each
// commit writes about its own rows' bytes, and the file ends up no larger than the rows need.
TEST_F(Batches, a_table_told_its_rows_writes_each_batch_at_its_columns_ends) {
  MemoryFileStrategy file;
  Storage storage(file, StorageMode::kReadWrite);
  View rows = storage.GetAs(kLayout);
  rows.ExpectRows(kBatches * kRows);
  std::vector<int64_t> written;
  for (int b = 0; b < kBatches; ++b) {
    AppendBatch(rows, b);
    int64_t before = 0;
    for (const MemoryFileStrategy::Write& w : file.Writes()) before += w.length;
    ASSERT_TRUE(storage.Commit());
    int64_t after = 0;
    for (const MemoryFileStrategy::Write& w : file.Writes()) after += w.length;
    written.push_back(after - before);
  }
  const int64_t live = SavedSize(storage);
  const int64_t batchBytes = live / kBatches;
  for (int b = 1; b < kBatches; ++b) {
    EXPECT_LT(written[b], batchBytes + batchBytes / 4 + 1024) << "batch " << b;
  }
  EXPECT_LT(static_cast<int64_t>(file.File().size()), live + live / 4);
}

// A table told of far more rows than come keeps bounded room behind each column.
// An item in a column of its own does not grow with the rows: it keeps no room for them.
TEST_F(Batches, items_in_columns_of_their_own_keep_no_room_for_the_rows_to_come) {
  MemoryFileStrategy file;
  Storage storage(file, StorageMode::kReadWrite);
  View rows = storage.GetAs(kLayout);
  rows.ExpectRows(kBatches * kRows);
  AppendBatch(rows, 0);
  for (int r = 0; r < 20; ++r) CellRef(rows.RowAt(r * 50).AsCursor(), kName).SetString(std::string(12000, 'a' + r));
  ASSERT_TRUE(storage.Commit());
  const int64_t live = SavedSize(storage);
  // The row-wise columns keep room for six times their rows; the 240,000 bytes of big items none.
  EXPECT_LT(static_cast<int64_t>(file.File().size()), live + 6 * (live - 240000));
  EXPECT_EQ(DumpOf(file.File()), Dump(storage));
}

TEST_F(Batches, an_expectation_beyond_the_rows_leaves_bounded_room) {
  MemoryFileStrategy file;
  Storage storage(file, StorageMode::kReadWrite);
  View rows = storage.GetAs(kLayout);
  rows.ExpectRows(1 << 28);
  AppendBatch(rows, 0);
  ASSERT_TRUE(storage.Commit());
  EXPECT_LT(static_cast<int64_t>(file.File().size()), 20 * SavedSize(storage));
  EXPECT_EQ(DumpOf(file.File()), Dump(storage));
}

TEST(AutoCommit, commits_when_the_storage_closes) {
  MemoryFileStrategy file(TwoViewDatafile(4));
  std::string expected;
  {
    Storage storage(file, StorageMode::kReadWrite);
    EXPECT_FALSE(storage.SetAutoCommit(true));
    CellRef(storage.ViewNamed("a").RowAt(1).AsCursor(), kX).SetInt(-77);
    expected = Dump(storage);
  }
  EXPECT_EQ(DumpOf(file.File()), expected);

  const Bytes8 committed = file.File();
  {
    Storage storage(file, StorageMode::kReadWrite);
    EXPECT_FALSE(storage.SetAutoCommit(true));
    EXPECT_TRUE(storage.SetAutoCommit(false));
    CellRef(storage.ViewNamed("a").RowAt(1).AsCursor(), kX).SetInt(5);
  }
  EXPECT_EQ(file.File(), committed);
}

// Whether releasing a storage would commit it: automatic commit on, and somewhere to write.
struct ReleaseCase {
  const char* name;
  StorageMode mode;
  bool autoCommit;
  bool aside;
  bool commits;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class CommitsOnRelease : public testing::TestWithParam<ReleaseCase> {};

TEST_P(CommitsOnRelease, only_with_automatic_commit_and_somewhere_to_write) {
  const ReleaseCase& c = GetParam();
  MemoryFileStrategy file(TwoViewDatafile(2));
  Storage storage(file, c.mode);
  if (c.aside) {
    ASSERT_TRUE(storage.SetAside(std::make_shared<Storage>()));
  }
  static_cast<void>(storage.SetAutoCommit(c.autoCommit));
  EXPECT_EQ(storage.CommitsOnRelease(), c.commits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitsOnRelease,
    testing::Values(ReleaseCase{"read_write", StorageMode::kReadWrite, true, false, true},
                    ReleaseCase{"extend", StorageMode::kExtend, true, false, true},
                    ReleaseCase{"switched_off", StorageMode::kReadWrite, false, false, false},
                    ReleaseCase{"read_only", StorageMode::kReadOnly, true, false, false},
                    ReleaseCase{"read_only_with_aside_store", StorageMode::kReadOnly, true, true, true}),
    [](const auto& info) { return info.param.name; });

TEST(AutoCommit, a_storage_in_memory_never_commits_on_release) {
  Storage storage;
  static_cast<void>(storage.SetAutoCommit(true));
  EXPECT_FALSE(storage.CommitsOnRelease());
}

TEST(AsideStore, read_only_storage_commits_into_its_aside_store_and_reopens_through_it) {
  const Bytes8 original = TwoViewDatafile(10);
  MemoryFileStrategy mainFile(original);
  MemoryFileStrategy asideFile;
  std::string expected;
  {
    auto aside = std::make_shared<Storage>(asideFile, StorageMode::kReadWrite);
    Storage storage(mainFile, StorageMode::kReadOnly);
    ASSERT_TRUE(storage.SetAside(aside));
    View a = storage.ViewNamed("a");
    CellRef(a.RowAt(2).AsCursor(), kText).SetString("aside");
    a.RemoveRows(5, 2);
    FillNumberedRows(storage.GetAs("c[x:I,text:S]"), 3, 7);
    ASSERT_TRUE(storage.Commit());
    EXPECT_FALSE(storage.Commit(true));
    expected = Dump(storage);
    // The changed columns now read back from the aside store.
    EXPECT_EQ(Dump(storage), expected);
    // Committing again with nothing changed adds nothing.
    const int rows = aside->ViewNamed("_C").Size();
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ(aside->ViewNamed("_C").Size(), rows);
    ASSERT_TRUE(aside->Commit());
  }
  EXPECT_EQ(mainFile.WriteCount(), 0);
  EXPECT_EQ(mainFile.File(), original);

  MemoryFileStrategy reopenedAside(asideFile.File());
  auto aside = std::make_shared<Storage>(reopenedAside, StorageMode::kReadOnly);
  MemoryFileStrategy reopenedMain(original);
  Storage storage(reopenedMain, StorageMode::kReadOnly);
  EXPECT_NE(Dump(storage), expected);
  ASSERT_TRUE(storage.SetAside(aside));
  EXPECT_EQ(Dump(storage), expected);
  EXPECT_FALSE(storage.IsDamaged());
}

// A storage set aside into `aside`, with row 1 of "a" changed; its dump is `expected`.
struct AsideUser {
  explicit AsideUser(std::shared_ptr<Storage> aside) : mainFile(original), storage(mainFile, StorageMode::kReadOnly) {
    EXPECT_TRUE(storage.SetAside(std::move(aside)));
    CellRef(storage.ViewNamed("a").RowAt(1).AsCursor(), kText).SetString("set aside");
    expected = Dump(storage);
  }
  // The dump of the original datafile read through a store holding `asideBytes`.
  std::string ReopenedThrough(const Bytes8& asideBytes) const {
    MemoryFileStrategy main(original);
    MemoryFileStrategy store(asideBytes);
    Storage reopened(main, StorageMode::kReadOnly);
    EXPECT_TRUE(reopened.SetAside(std::make_shared<Storage>(store, StorageMode::kReadOnly)));
    return Dump(reopened);
  }

  const Bytes8 original = TwoViewDatafile(4);
  MemoryFileStrategy mainFile;
  Storage storage;
  std::string expected;
};

// A commit that returns true is on disk: the aside storage's own file holds the changes, with no
// commit or release of that storage.
TEST(AsideStore, a_commit_also_commits_the_aside_storage) {
  MemoryFileStrategy asideFile;
  AsideUser set(std::make_shared<Storage>(asideFile, StorageMode::kReadWrite));
  ASSERT_TRUE(set.storage.Commit());
  EXPECT_EQ(set.mainFile.WriteCount(), 0);
  EXPECT_EQ(set.ReopenedThrough(asideFile.Durable()), set.expected);
}

// When the aside storage's file takes no writes the commit fails; once it does, the next commit
// stores the same changes.
TEST(AsideStore, a_commit_fails_while_the_aside_storage_cannot_write_and_succeeds_after) {
  MemoryFileStrategy asideFile;
  AsideUser set(std::make_shared<Storage>(asideFile, StorageMode::kReadWrite));
  asideFile.FailWrite(asideFile.WriteCount());
  EXPECT_FALSE(set.storage.Commit());
  EXPECT_NE(set.ReopenedThrough(asideFile.Durable()), set.expected);
  asideFile.FailWrite(-1);
  ASSERT_TRUE(set.storage.Commit());
  EXPECT_EQ(Dump(set.storage), set.expected);
  EXPECT_EQ(set.ReopenedThrough(asideFile.Durable()), set.expected);
}

// A store in memory holds the changes (it has no file to write); a read-only store can never
// write them, so the commit fails.
TEST(AsideStore, a_commit_into_a_store_in_memory_succeeds_and_into_a_read_only_one_fails) {
  AsideUser inMemory(std::make_shared<Storage>());
  EXPECT_TRUE(inMemory.storage.Commit());
  MemoryFileStrategy asideFile(TwoViewDatafile(1));
  AsideUser readOnly(std::make_shared<Storage>(asideFile, StorageMode::kReadOnly));
  EXPECT_FALSE(readOnly.storage.Commit());
  EXPECT_EQ(asideFile.WriteCount(), 0);
}

TEST(AsideStore, full_rollback_detaches_it) {
  const Bytes8 original = TwoViewDatafile(4);
  MemoryFileStrategy mainFile(original);
  MemoryFileStrategy asideFile;
  auto aside = std::make_shared<Storage>(asideFile, StorageMode::kReadWrite);
  Storage storage(mainFile, StorageMode::kReadOnly);
  ASSERT_TRUE(storage.SetAside(aside));
  CellRef(storage.ViewNamed("a").RowAt(0).AsCursor(), kX).SetInt(-1);
  ASSERT_TRUE(storage.Commit());
  const std::string changed = Dump(storage);
  EXPECT_TRUE(storage.Rollback(false));
  EXPECT_EQ(Dump(storage), changed);
  EXPECT_TRUE(storage.Rollback(true));
  EXPECT_EQ(Dump(storage), DumpOf(original));
  EXPECT_FALSE(storage.Commit());
}

}  // namespace
}  // namespace lodex
