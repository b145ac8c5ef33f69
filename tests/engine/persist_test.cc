// Loading datafiles: the byte layout, finding a datafile inside a larger
// file, and damaged files.
#include "engine/persist/persist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/format/datafile_layout.h"
#include "engine/format/end_scan.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/memory_stream.h"
#include "tests/engine/temp_file.h"
#include "tests/engine/column_reads.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::MemoryFileStrategy;
using testing_support::MemoryStream;
using Bytes8 = std::vector<uint8_t>;

void Put(Bytes8& file, size_t at, const Bytes8& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
}

void PutText(Bytes8& file, size_t at, const std::string& text) {
  Put(file, at, Bytes8(text.begin(), text.end()));
}

const char* const kDirNames[12] = {"lib___", "tcl8__", "encod_", "msgs__", "opt__", "http_",
                                   "vfs__",  "itcl_",  "tk___",  "ck___",  "ab___", "cd___"};

// The 137166-byte datafile that the runtime carries, rebuilt from the bytes
// of its header, tail, table of contents and 'dirs' entry, with column
// contents of our own at the positions those entries name.
Bytes8 ExampleDatafile() {
  Bytes8 file(137166, 0);
  Put(file, 0, {0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x02, 0x17, 0xCE});
  Put(file, 137150, {0x80, 0x00, 0x00, 0x00, 0x00, 0x02, 0x17, 0xBE});
  Put(file, 137158, {0x80, 0x00, 0x00, 0x42, 0x00, 0x00, 0x01, 0x4F});
  // Table of contents at 335: description, one row, 'dirs' 15 bytes at 320.
  Put(file, 335, {0x80, 0xBC});
  PutText(file, 337, "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]");
  Put(file, 397, {0x81, 0x8F, 0x02, 0xC0});
  // 'dirs': 12 rows; names 76 bytes at 1156 with sizes 6 bytes at 1232;
  // parents 12 bytes at 1238; files 291 bytes at 29.
  Put(file, 320, {0x80, 0x8C, 0xCC, 0x09, 0x84, 0x86, 0x09, 0xD0, 0x80, 0x8C, 0x09, 0xD6, 0x02,
                  0xA3, 0x9D});
  // Twelve names of 7 or 6 bytes with their zero bytes: 4 * 7 + 8 * 6 = 76.
  size_t at = 1156;
  for (int i = 0; i < 12; ++i) {
    PutText(file, at, kDirNames[i]);
    at += std::strlen(kDirNames[i]) + 1;
  }
  Put(file, 1232, {0x77, 0x77, 0x66, 0x66, 0x66, 0x66});
  Put(file, 1238, {0xFF, 0x00, 0x01, 0x01, 0x01, 0x01, 0x05, 0x05, 0x05, 0x05, 0x05, 0x01});
  // 'files': the first directory's entry as in the runtime, then eleven
  // directories without files; the rest of the 291 bytes is never read.
  Put(file, 29, {0x80, 0x82, 0x94, 0x09, 0xE2, 0x81, 0x09, 0xF6, 0x80, 0x84, 0x09, 0xF7, 0x88,
                 0x09, 0xFB, 0x08, 0x84, 0x0A, 0x83, 0x84, 0x12, 0x87, 0x80});
  for (int i = 0; i < 11; ++i) Put(file, 52 + 2 * i, {0x80, 0x80});
  PutText(file, 1250, "boot.tcl");
  PutText(file, 1259, "config.tcl");
  Put(file, 1270, {0xB9});
  Put(file, 1271, {0x43, 0x09, 0x25, 0x00});
  Put(file, 1275, {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
  for (int i = 0; i < 1028; ++i) file[1283 + i] = static_cast<uint8_t>(i * 7);
  Put(file, 2311, {0xE8, 0x03, 0x1C, 0x00});  // 1000 and 28 bytes
  return file;
}

const Property kName('S', "name");
const Property kParent('I', "parent");
const Property kFiles('V', "files");
const Property kSize('I', "size");
const Property kDate('I', "date");
const Property kContents('B', "contents");

CellRef Cell(const View& view, int row, const Property& prop) {
  return CellRef(view.RowAt(row).AsCursor(), prop);
}

class ExampleDatafileTest : public testing::Test {
 protected:
  void ExpectExampleContents(Storage& storage) {
    EXPECT_FALSE(storage.IsDamaged());
    EXPECT_EQ(storage.Describe(), "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]");
    View dirs = storage.ViewNamed("dirs");
    ASSERT_EQ(dirs.Size(), 12);
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(Cell(dirs, i, kName).GetString(), kDirNames[i]);
    const int parents[] = {-1, 0, 1, 1, 1, 1, 5, 5, 5, 5, 5, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Cell(dirs, i, kParent).GetInt(), parents[i]) << i;
    View files = Cell(dirs, 0, kFiles).GetView();
    ASSERT_EQ(files.Size(), 2);
    EXPECT_STREQ(Cell(files, 0, kName).GetString(), "boot.tcl");
    EXPECT_STREQ(Cell(files, 1, kName).GetString(), "config.tcl");
    EXPECT_EQ(Cell(files, 0, kSize).GetInt(), 2371);
    EXPECT_EQ(Cell(files, 1, kSize).GetInt(), 37);
    EXPECT_EQ(Cell(files, 1, kDate).GetInt(), 2);
    EXPECT_EQ(Cell(files, 0, kContents).GetBytes().Size(), 1000);
    Bytes second = Cell(files, 1, kContents).GetBytes();
    ASSERT_EQ(second.Size(), 28);
    EXPECT_EQ(second.Contents()[0], static_cast<uint8_t>(1000 * 7));
    EXPECT_EQ(Cell(dirs, 1, kFiles).GetView().Size(), 0);
  }
};

TEST_F(ExampleDatafileTest, loads_with_the_described_structure_and_rows) {
  MemoryFileStrategy file(ExampleDatafile());
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_EQ(file.Base(), 0);
  ExpectExampleContents(storage);
}

TEST_F(ExampleDatafileTest, opening_reads_only_the_tail_and_the_table_of_contents) {
  MemoryFileStrategy file(ExampleDatafile(), /*mapped=*/false);
  Storage storage(file, StorageMode::kReadOnly);
  // Two 8-byte probes of the tail, the header probe, and the 66 bytes of
  // the table of contents.
  EXPECT_EQ(file.BytesRead(), 3 * 8 + 66);
}

TEST_F(ExampleDatafileTest, is_found_behind_other_content) {
  Bytes8 bytes(819200, 0x5A);
  Bytes8 datafile = ExampleDatafile();
  bytes.insert(bytes.end(), datafile.begin(), datafile.end());
  MemoryFileStrategy file(bytes);
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_EQ(file.Base(), 819200);
  ExpectExampleContents(storage);
}

// The end of a datafile is found in a named file without opening a storage on it.
TEST(DatafileEndTest, is_found_from_the_end_of_a_named_file) {
  Bytes8 behindOther(1000, 0x5A);
  const Bytes8 datafile = ExampleDatafile();
  behindOther.insert(behindOther.end(), datafile.begin(), datafile.end());
  const struct {
    const char* name;
    std::optional<Bytes8> contents;  // none: no file
    bool opened;
    int32_t end;
  } cases[] = {
      {"no file", std::nullopt, false, -1},
      {"no datafile", Bytes8(5000, 0x5A), true, -1},
      {"a datafile alone", datafile, true, static_cast<int32_t>(datafile.size())},
      {"behind other bytes", behindOther, true, static_cast<int32_t>(behindOther.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFile file;
    if (c.contents) file.Write(*c.contents);
    const Storage::DatafileEnd found = Storage::FindDatafileEnd(file.Path());
    EXPECT_EQ(found.opened, c.opened);
    EXPECT_EQ(found.end, c.end);
  }
}

// The free-space map is there only for a storage whose mode keeps one: read and write.
TEST(FreeBoundsTest, list_the_gaps_of_a_read_write_datafile_only) {
  std::vector<int32_t> bounds{7};
  EXPECT_FALSE(Storage().FreeBounds(bounds));
  EXPECT_TRUE(bounds.empty());
  MemoryFileStrategy readOnly(ExampleDatafile());
  EXPECT_FALSE(Storage(readOnly, StorageMode::kReadOnly).FreeBounds(bounds));

  MemoryFileStrategy file(ExampleDatafile());
  Storage storage(file, StorageMode::kReadWrite);
  View dirs = storage.ViewNamed("dirs");
  dirs.RemoveRows(0, dirs.Size());
  ASSERT_TRUE(storage.Commit());
  ASSERT_TRUE(storage.FreeBounds(bounds));
  // 0, then a start and an end per gap, then the used limit: the gaps FreeSpace counts.
  ASSERT_GE(bounds.size(), 2u);
  EXPECT_EQ(bounds.front(), 0);
  ASSERT_EQ(bounds.size() % 2, 0u);
  int64_t bytes = 0;
  int64_t listed = 0;
  for (size_t i = 1; i + 1 < bounds.size(); i += 2) listed += bounds[i + 1] - bounds[i];
  EXPECT_EQ(storage.FreeSpace(bytes), static_cast<int>(bounds.size() / 2 - 1));
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(listed, bytes);
}

TEST_F(ExampleDatafileTest, is_found_before_a_skip_mark_trailer) {
  Bytes8 bytes = ExampleDatafile();
  const Bytes8 trailer(300, 0x33);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  Record skip = EncodeEndMark(static_cast<int32_t>(trailer.size()));
  bytes.insert(bytes.end(), skip.begin(), skip.end());
  MemoryFileStrategy file(bytes);
  EXPECT_EQ(LocateData(file, -1), 137166);
  Storage storage(file, StorageMode::kReadOnly);
  ExpectExampleContents(storage);
}

TEST_F(ExampleDatafileTest, big_endian_twin_loads_the_same_values) {
  Bytes8 bytes = ExampleDatafile();
  bytes[0] = 'L';
  bytes[1] = 'J';
  // The multi-byte numbers: 16-bit file sizes and content sizes, 32-bit
  // dates.
  for (size_t at : {1271, 1273, 2311, 2313}) std::reverse(&bytes[at], &bytes[at + 2]);
  for (size_t at : {1275, 1279}) std::reverse(&bytes[at], &bytes[at + 4]);
  MemoryFileStrategy file(bytes);
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_TRUE(file.IsSwapped());
  ExpectExampleContents(storage);
}

// The typed reads of a column reader take the numbers of a datafile of either byte order as its
// items give them.
TEST_F(ExampleDatafileTest, typed_reads_of_either_byte_order_give_what_the_items_hold) {
  Bytes8 swapped = ExampleDatafile();
  swapped[0] = 'L';
  swapped[1] = 'J';
  for (size_t at : {1271, 1273, 2311, 2313}) std::reverse(&swapped[at], &swapped[at + 2]);
  for (size_t at : {1275, 1279}) std::reverse(&swapped[at], &swapped[at + 4]);
  for (const auto& [label, bytes] : {std::pair{"this machine's order", ExampleDatafile()},
                                     std::pair{"the other order", swapped}}) {
    MemoryFileStrategy file(bytes);
    Storage storage(file, StorageMode::kReadOnly);
    testing_support::ExpectTypedReadsAsItems(storage.ViewNamed("dirs"), label);
    EXPECT_EQ(ColumnReader(*Cell(storage.ViewNamed("dirs"), 0, kFiles).GetView().GetSequence(), kSize.Id())
                  .ReadInteger(0),
              2371)
        << label;
  }
}

struct UnrecognisedCase {
  const char* name;
  Bytes8 bytes;
};

class Unrecognised : public testing::TestWithParam<UnrecognisedCase> {};

TEST_P(Unrecognised, opens_as_an_empty_storage_that_commits_behind_the_bytes) {
  const Bytes8& original = GetParam().bytes;
  MemoryFileStrategy file(original);
  Storage storage(file, StorageMode::kReadWrite);
  EXPECT_EQ(storage.Describe(), "");
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(file.Base(), static_cast<int32_t>(original.size()));
  Row row;
  row[Property('I', "x")].SetInt(5);
  storage.GetAs("v[x:I]").AppendRow(row.AsRowRef());
  ASSERT_TRUE(storage.Commit());
  ASSERT_TRUE(std::equal(original.begin(), original.end(), file.File().begin()));
  MemoryFileStrategy reopened(file.File());
  Storage again(reopened, StorageMode::kReadOnly);
  EXPECT_EQ(Dump(again.ViewNamed("v")), "[(x=5;)]");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Unrecognised,
    testing::Values(UnrecognisedCase{"empty", {}},
                    UnrecognisedCase{"seven_bytes", {'J', 'L', 0x1A, 0, 0, 0, 7}},
                    UnrecognisedCase{"header_without_tail", {'J', 'L', 0x1A, 0, 0, 0, 0, 8}},
                    UnrecognisedCase{"pointer_without_end_mark",
                                     {'J', 'L', 0x1A, 0, 0, 0, 0, 24, 1, 2, 3, 4, 5, 6, 7, 8,
                                      0x80, 0, 0, 1, 0, 0, 0, 8}}),
    [](const auto& info) { return info.param.name; });

// A small datafile written by this engine, with every type.
Bytes8 SmallDatafile() {
  MemoryFileStrategy file;
  {
    Storage storage(file, StorageMode::kReadWrite);
    View v = storage.GetAs("v[i:I,s:S,b:B,d:D,sub[k:I]]");
    for (int r = 0; r < 5; ++r) {
      Row row;
      row[Property('I', "i")].SetInt(r * 1000);
      row[Property('S', "s")].SetString("text" + std::to_string(r));
      row[Property('B', "b")].SetBytes(Bytes("\x01\x02\x03", 3, true));
      row[Property('D', "d")].SetDouble(r / 3.0);
      View sub;
      Row k;
      k[Property('I', "k")].SetInt(r);
      sub.AppendRow(k.AsRowRef());
      row[Property('V', "sub")].SetView(sub);
      v.AppendRow(row.AsRowRef());
    }
    EXPECT_TRUE(storage.Commit());
  }
  return file.File();
}

// Reads every cell of the first rows of every view, subviews included (a
// damaged entry may claim a million rows of defaults).
void ReadEverything(const View& view) {
  for (int r = 0; r < std::min(view.Size(), 64); ++r) {
    for (int c = 0; c < view.PropertyCount(); ++c) {
      CellRef cell(view.RowAt(r).AsCursor(), view.PropertyAt(c));
      if (cell.PropertyOf().Type() == 'V') {
        ReadEverything(cell.GetView());
      } else {
        testing_support::DumpValue(cell);
      }
    }
  }
}

TEST(DamagedDatafile, every_corruption_loads_safely) {
  // Each single-byte corruption of a valid datafile, at every position and
  // with a few values, must open and read without touching memory outside
  // the file; most are reported as damaged or not recognised.
  const Bytes8 original = SmallDatafile();
  const uint8_t values[] = {0x00, 0x7F, 0x80, 0xFF};
  int damaged = 0;
  for (size_t at = 0; at < original.size(); ++at) {
    for (uint8_t value : values) {
      Bytes8 bytes = original;
      bytes[at] = value;
      MemoryFileStrategy file(bytes);
      Storage storage(file, StorageMode::kReadOnly);
      ReadEverything(storage);
      damaged += storage.IsDamaged();
    }
  }
  EXPECT_GT(damaged, 0);
}

TEST(DamagedDatafile, random_garbage_loads_safely) {
  std::mt19937 random(7);
  const Bytes8 original = SmallDatafile();
  for (int round = 0; round < 100; ++round) {
    Bytes8 bytes = original;
    int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    MemoryFileStrategy file(bytes);
    Storage storage(file, StorageMode::kReadOnly);
    ReadEverything(storage);
  }
}

struct DamageCase {
  const char* name;
  size_t offsetFromEnd;  // where the replacement starts, counted back from the end
  Bytes8 replacement;
};

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, is_reported_and_nothing_outside_the_file_is_read) {
  Bytes8 bytes = SmallDatafile();
  const DamageCase& c = GetParam();
  Put(bytes, bytes.size() - c.offsetFromEnd, c.replacement);
  MemoryFileStrategy file(bytes);
  Storage storage(file, StorageMode::kReadOnly);
  ReadEverything(storage);
  EXPECT_TRUE(storage.IsDamaged());
}

INSTANTIATE_TEST_SUITE_P(
    Tails, Damage,
    testing::Values(
        // The table of contents lies beyond the end, or overlaps the tail.
        DamageCase{"toc_past_the_end", 8, {0x80, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00}},
        DamageCase{"toc_inside_the_header", 8, {0x80, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02}}),
    [](const auto& info) { return info.param.name; });

// A datafile whose table of contents is `toc`, at position 8.
Bytes8 DatafileWithToc(const Bytes8& toc) {
  Bytes8 bytes;
  const int32_t tail = 8 + static_cast<int32_t>(toc.size());
  Record header = EncodeHeader(false, tail + 16);
  Put(bytes, 0, Bytes8(header.begin(), header.end()));
  Put(bytes, 8, toc);
  Record end = EncodeEndMark(tail);
  Record pointer = EncodeTocPointer(static_cast<int32_t>(toc.size()), 8);
  Put(bytes, tail, Bytes8(end.begin(), end.end()));
  Put(bytes, tail + 8, Bytes8(pointer.begin(), pointer.end()));
  return bytes;
}

Bytes8 TocFor(const std::string& description, const Bytes8& rest) {
  Bytes8 toc{0x80, static_cast<uint8_t>(0x80 + description.size())};
  toc.insert(toc.end(), description.begin(), description.end());
  toc.insert(toc.end(), rest.begin(), rest.end());
  return toc;
}

struct TocCase {
  const char* name;
  Bytes8 toc;
};

class DamagedToc : public testing::TestWithParam<TocCase> {};

TEST_P(DamagedToc, is_reported_and_loads_what_is_readable) {
  MemoryFileStrategy file(DatafileWithToc(GetParam().toc));
  Storage storage(file, StorageMode::kReadOnly);
  ReadEverything(storage);
  EXPECT_TRUE(storage.IsDamaged());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DamagedToc,
    testing::Values(
        TocCase{"entry_ends_before_the_row_count", {0x80, 0x85, 'v', '[', 'x', ':', 'I'}},
        TocCase{"description_longer_than_the_entry", {0x80, 0xFF, 'v', '['}},
        TocCase{"root_with_many_rows", TocFor("v[x:I]", {0x85, 0x80, 0x80, 0x80, 0x80, 0x80})},
        TocCase{"column_ends_early", TocFor("v[x:I]", {0x81, 0x84})},
        TocCase{"column_outside_the_file", TocFor("v[x:I]", {0x81, 0x84, 0x01, 0x00, 0x80})},
        TocCase{"column_inside_the_header", TocFor("v[x:I]", {0x81, 0x84, 0x82})},
        TocCase{"column_in_an_aside_store_that_is_not_attached",
                TocFor("v[x:I]", {0x81, 0x84, 0x00, 0x80})},
        TocCase{"subview_entry_ends_early", TocFor("v[x:I]", {0x81, 0x82, 0x88})},
        // 'v' has 3 rows whose 'x' column is 5 bytes long (the description
        // text at 10); the entry of 'v' lies at 19, inside the toc itself.
        TocCase{"int_size_fits_no_width",
                TocFor("v[x:I]", {0x81, 0x84, 0x93, 0x80, 0x83, 0x85, 0x8A})}),
    [](const auto& info) { return info.param.name; });

// A datafile of "v[s[x:I]]" whose one root row holds 'v', at 8: its entry is `entry` followed by
// `entries`, the structure column of 's'.
Bytes8 DatafileWithSubviewTable(const Bytes8& rows, const Bytes8& entries) {
  Bytes8 entry{0x80};
  entry.insert(entry.end(), rows.begin(), rows.end());
  const auto at = static_cast<uint8_t>(8 + entry.size() + 2);
  if (entries.empty()) {
    entry.push_back(0x80);
  } else {
    entry.insert(entry.end(), {static_cast<uint8_t>(0x80 + entries.size()), static_cast<uint8_t>(0x80 + at)});
  }
  entry.insert(entry.end(), entries.begin(), entries.end());
  const Bytes8 toc = TocFor("v[s[x:I]]", {0x81, static_cast<uint8_t>(0x80 + entry.size()), 0x88});
  Bytes8 bytes;
  const auto tocAt = static_cast<int32_t>(8 + entry.size());
  const int32_t tail = tocAt + static_cast<int32_t>(toc.size());
  const Record header = EncodeHeader(false, tail + 16);
  const Record end = EncodeEndMark(tail);
  const Record pointer = EncodeTocPointer(static_cast<int32_t>(toc.size()), tocAt);
  Put(bytes, 0, Bytes8(header.begin(), header.end()));
  Put(bytes, 8, entry);
  Put(bytes, tocAt, toc);
  Put(bytes, tail, Bytes8(end.begin(), end.end()));
  Put(bytes, tail + 8, Bytes8(pointer.begin(), pointer.end()));
  return bytes;
}

struct SubviewRowsCase {
  const char* name;
  Bytes8 rows;     // the row count of 'v', as a varint
  Bytes8 entries;  // the structure column of 's'
  int loadedRows;
  bool damaged;
};

class SubviewTableRows : public testing::TestWithParam<SubviewRowsCase> {};

// Every row of a table with a subview column has an entry of two bytes or more in that column, so
// a count its entries cannot back is damage, refused before a row is made: reading such a table
// would make a subview for each of its rows.
TEST_P(SubviewTableRows, need_the_entries_of_their_subview_column) {
  const SubviewRowsCase& c = GetParam();
  MemoryFileStrategy file(DatafileWithSubviewTable(c.rows, c.entries));
  Storage storage(file, StorageMode::kReadOnly);
  const View v = storage.ViewNamed("v");
  EXPECT_EQ(v.Size(), c.loadedRows);
  ReadEverything(storage);
  EXPECT_EQ(storage.IsDamaged(), c.damaged);
}

// Loaded from a stream, a damaged table fails the load and the storage keeps what it held: the
// damage would otherwise go unseen, its rows copied in as defaults.
TEST_P(SubviewTableRows, load_from_a_stream_only_when_sound) {
  const SubviewRowsCase& c = GetParam();
  MemoryStream stream(DatafileWithSubviewTable(c.rows, c.entries));
  Storage storage;
  ASSERT_TRUE(storage.GetAs("w[y:I]").Size() == 0);
  EXPECT_EQ(storage.LoadFrom(stream), !c.damaged);
  EXPECT_EQ(storage.Describe(), c.damaged ? "w[y:I]" : "v[s[x:I]]");
  EXPECT_EQ(storage.ViewNamed("v").Size(), c.damaged ? 0 : c.loadedRows);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SubviewTableRows,
    testing::Values(
        SubviewRowsCase{"rows_with_their_entries", {0x83}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 3, false},
        // 100000 rows of a 43-byte datafile: within 8 rows a byte plus the margin, yet far more
        // than entries it could hold.
        SubviewRowsCase{"rows_without_entries", {0x06, 0x0D, 0xA0}, {}, 0, true},
        SubviewRowsCase{"more_rows_than_the_datafile_has_entries_for", {0x06, 0x0D, 0xA0}, {0x80, 0x80}, 0, true}),
    [](const auto& info) { return info.param.name; });

TEST(DamagedDatafile, deeply_nested_description_is_refused) {
  std::string description(5000, '[');
  description.insert(0, "v");
  Bytes8 toc{0x80, 0x00};
  // A two-byte varint for a length of 5001.
  toc[1] = static_cast<uint8_t>(5001 >> 7);
  toc.push_back(static_cast<uint8_t>(0x80 | (5001 & 0x7F)));
  toc.insert(toc.end(), description.begin(), description.end());
  toc.push_back(0x81);
  MemoryFileStrategy file(DatafileWithToc(toc));
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_TRUE(storage.IsDamaged());
  EXPECT_EQ(storage.Describe(), "");
}

TEST(LoadFrom, reads_a_datafile_from_a_stream_and_ignores_what_follows) {
  MemoryStream source(SmallDatafile());
  const size_t length = source.bytes.size();
  source.bytes.resize(length + 100, 0xEE);
  View loaded(source);
  EXPECT_EQ(loaded.Describe(), "v[i:I,s:S,b:B,d:D,sub[k:I]]");
  MemoryFileStrategy file(SmallDatafile());
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_EQ(Dump(loaded), Dump(storage));

  MemoryStream truncated(SmallDatafile());
  truncated.bytes.pop_back();
  EXPECT_EQ(View(truncated).Describe(), std::nullopt);
}

}  // namespace
}  // namespace lodex
