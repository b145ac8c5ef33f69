// Datafiles of the older layout: loaded with their data (or found damaged, never empty), and
// written back in the current layout by their first commit.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/column_reads.h"
#include "tests/engine/older_layout_writer.h"

namespace lodex {
namespace {

using testing_support::MemoryFileStrategy;
using testing_support::OldColumn;
using testing_support::OldTable;
using testing_support::OldWriteOptions;
using testing_support::OlderLayoutWriter;
using Bytes8 = std::vector<uint8_t>;

OldColumn Numbers(std::string name, std::vector<int64_t> values, char type = 'I') {
  return OldColumn{std::move(name), type, std::move(values), {}, {}};
}

OldColumn Items(std::string name, char type, std::vector<std::string> items) {
  return OldColumn{std::move(name), type, {}, std::move(items), {}};
}

OldColumn Tables(std::string name, std::vector<OldTable> tables) {
  return OldColumn{std::move(name), 'V', {}, {}, std::move(tables)};
}

// A root (one row) holding one top-level view.
OldTable RootOf(const std::string& view, const OldTable& table) {
  return OldTable{1, {Tables(view, {table})}};
}

// Checks every cell of `view` against `table`, column by column, by name.
void ExpectMatches(const View& view, const OldTable& table, const std::string& path) {
  ASSERT_EQ(view.Size(), table.rows) << path;
  for (const OldColumn& column : table.columns) {
    const int index = view.PropertyIndexByName(column.name);
    ASSERT_GE(index, 0) << path << "." << column.name;
    const Property prop = view.PropertyAt(index);
    for (int row = 0; row < table.rows; ++row) {
      const CellRef cell(view.RowAt(row).AsCursor(), prop);
      const std::string at = path + "!" + std::to_string(row) + "." + column.name;
      switch (column.type) {
        case 'I': EXPECT_EQ(cell.GetInt(), static_cast<int32_t>(column.numbers[row])) << at; break;
        case 'L': EXPECT_EQ(cell.GetLong(), column.numbers[row]) << at; break;
        case 'S': EXPECT_EQ(std::string(cell.GetString()), column.items[row]) << at; break;
        case 'V': ExpectMatches(cell.GetView(), column.tables[row], at); break;
        default: {
          const Bytes bytes = cell.GetBytes();
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Contents()), bytes.Size()),
                    column.items[row])
              << at;
        }
      }
    }
  }
}

// A table of `rows` rows without columns of its own, for subview cells.
OldTable Rows(int rows, std::vector<OldColumn> columns) { return OldTable{rows, std::move(columns)}; }

struct LoadCase {
  const char* name;
  OldTable root;
  OldWriteOptions options;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

std::vector<LoadCase> LoadCases() {
  const OldTable texts = Rows(3, {Items("name", 'S', {"alpha", "", "gamma"}),
                                  Numbers("n", {1, -5, 70000})});
  // 13 bytes of data cannot be a packed column of 3 rows; 12 bytes can (32 bits), and then the
  // sizes read from them do not add up to the sizes column's byte size.
  const OldTable odd = Rows(3, {Items("b", 'B', {"hello", "world!!", "x"})});
  const OldTable even = Rows(3, {Items("b", 'B', {"abcd", "efgh", "ijkl"})});
  const OldTable memos = Rows(4, {Items("m", 'M', {"", std::string(5000, 'z'), "x", ""}),
                                  Numbers("k", {4, 3, 2, 1})});
  const OldTable deep = Rows(
      2, {Items("name", 'S', {"top0", "top1"}),
          Tables("b", {Rows(2, {Numbers("n", {7, 8}),
                                Tables("c", {Rows(1, {Items("t", 'S', {"leaf"})}),
                                             Rows(0, {Items("t", 'S', {})})})}),
                       Rows(1, {Numbers("n", {9}),
                                Tables("c", {Rows(2, {Items("t", 'S', {"x", "yy"})})})})})});
  const OldTable wide = Rows(2, {Numbers("l", {int64_t{1} << 40, -3}, 'L'),
                                 Items("b", 'B', {std::string("\0\1\2", 3), ""})});
  return {
      {"texts_and_numbers", RootOf("v", texts), {}},
      {"last_text_without_its_zero_byte", RootOf("v", texts), {false, true}},
      {"bytes_references_exchanged_odd_size", RootOf("v", odd), {true, false}},
      {"bytes_references_exchanged_packable_size", RootOf("v", even), {true, false}},
      {"bytes_references_in_order", RootOf("v", even), {}},
      {"memo_columns", RootOf("v", memos), {}},
      {"subviews_three_levels_deep", RootOf("a", deep), {}},
      {"longs_and_bytes", RootOf("v", wide), {}},
      {"empty_view", RootOf("v", Rows(0, {Numbers("n", {}), Items("s", 'S', {})})), {}},
      {"two_views", OldTable{1, {Tables("v", {texts}), Tables("w", {memos})}}, {}},
      {"no_views", OldTable{1, {}}, {}},
  };
}

class OlderLayout : public testing::TestWithParam<LoadCase> {
 protected:
  Bytes8 File() const { return OlderLayoutWriter(GetParam().options).Write(GetParam().root); }
};

TEST_P(OlderLayout, loads_every_item) {
  MemoryFileStrategy file(File());
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_FALSE(storage.IsDamaged());
  ExpectMatches(storage, GetParam().root, "root");
  EXPECT_EQ(file.WriteCount(), 0);
}

// The typed reads of a column reader give what the items of an older layout's columns hold (a
// text without its zero byte reads empty, memo columns hold their own items).
TEST_P(OlderLayout, typed_reads_give_what_the_items_hold) {
  MemoryFileStrategy file(File());
  Storage storage(file, StorageMode::kReadOnly);
  for (int k = 0; k < storage.PropertyCount(); ++k) {
    const Property view = storage.PropertyAt(k);
    testing_support::ExpectTypedReadsAsItems(storage.ViewNamed(view.Name()), view.Name());
  }
}

TEST_P(OlderLayout, first_commit_writes_the_current_layout_behind_it_that_reloads_the_same_items) {
  const Bytes8 old = File();
  for (const StorageMode mode : {StorageMode::kReadWrite, StorageMode::kExtend}) {
    MemoryFileStrategy file(old);
    {
      Storage storage(file, mode);
      ASSERT_TRUE(storage.Commit()) << static_cast<int>(mode);
    }
    const Bytes8& after = file.File();
    ASSERT_GT(after.size(), old.size()) << static_cast<int>(mode);
    // Nothing of the older datafile is overwritten but its header (rewritten in read-write mode).
    EXPECT_TRUE(std::equal(old.begin() + 8, old.end(), after.begin() + 8)) << static_cast<int>(mode);
    EXPECT_EQ(after[3], mode == StorageMode::kReadWrite ? 0x00 : 0x80) << static_cast<int>(mode);
    MemoryFileStrategy reopened(after);
    Storage again(reopened, StorageMode::kReadWrite);
    EXPECT_FALSE(again.IsDamaged()) << static_cast<int>(mode);
    ExpectMatches(again, GetParam().root, "root");
    // A second commit has nothing left to rewrite.
    ASSERT_TRUE(again.Commit());
    MemoryFileStrategy third(reopened.File());
    Storage last(third, StorageMode::kReadOnly);
    ExpectMatches(last, GetParam().root, "root");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OlderLayout, testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return info.param.name; });

TEST(OlderLayoutChanges, a_commit_after_changes_keeps_old_and_new_items) {
  const OldTable table = Rows(2, {Items("s", 'S', {"one", "two"}), Numbers("n", {1, 2})});
  MemoryFileStrategy file(OlderLayoutWriter().Write(RootOf("v", table)));
  {
    Storage storage(file, StorageMode::kReadWrite);
    View v = storage.ViewNamed("v");
    Row row;
    row[Property('S', "s")].SetString("three");
    row[Property('I', "n")].SetInt(3);
    v.AppendRow(row.AsRowRef());
    CellRef(v.RowAt(0).AsCursor(), Property('S', "s")).SetString("uno");
    ASSERT_TRUE(storage.Commit());
  }
  MemoryFileStrategy reopened(file.File());
  Storage storage(reopened, StorageMode::kReadOnly);
  ExpectMatches(storage,
                RootOf("v", Rows(3, {Items("s", 'S', {"uno", "two", "three"}),
                                     Numbers("n", {1, 2, 3})})),
                "root");
}

// Bytes of an older-layout file changed after writing, and what the change damages.
struct Damage {
  const char* name;
  Bytes8 (*make)();
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

Bytes8 Plain() {
  return OlderLayoutWriter().Write(
      RootOf("v", Rows(3, {Items("s", 'S', {"a", "b", "c"}), Items("b", 'B', {"xx", "y", "zzz"}),
                           Tables("sub", {Rows(1, {Numbers("n", {5})}), Rows(0, {Numbers("n", {})}),
                                          Rows(2, {Numbers("n", {6, 7})})})})));
}

Bytes8 WithDescription(const std::string& description) {
  return OlderLayoutWriter().Write(RootOf("v", Rows(1, {Numbers("n", {5})})), &description);
}

// The position of the root entry, from the header.
size_t EntryOf(const Bytes8& file) {
  return size_t{file[4]} | size_t{file[5]} << 8 | size_t{file[6]} << 16 | size_t{file[7]} << 24;
}

std::vector<Damage> Damages() {
  return {
      {"unbalanced_description", [] { return WithDescription("v[n:I"); }},
      {"description_with_an_unnamed_field", [] { return WithDescription("v[n:I,,m:I]"); }},
      {"description_ending_early", [] { return WithDescription("v[n:I]]"); }},
      {"entry_past_the_end",
       [] {
         Bytes8 file = Plain();
         file[7] = 0x7F;
         return file;
       }},
      {"description_longer_than_the_file",
       [] {
         Bytes8 file = Plain();
         // The description's length (one byte) becomes the first byte of a two-byte varint.
         file[EntryOf(file) + 1] = 0x7F;
         file.resize(EntryOf(file) + 40);
         return file;
       }},
      {"entry_cut_short",
       [] {
         Bytes8 file = Plain();
         file.resize(file.size() - 3);
         return file;
       }},
      {"column_outside_the_file",
       [] {
         Bytes8 file = Plain();
         // Behind the description: the row count of "v" (its one table), then the 's' data
         // column's size and position; the position becomes 127, past the end of this small file.
         const size_t entry = EntryOf(file);
         const size_t length = file[entry + 1] & 0x7F;
         file[entry + 2 + length + 2] = 0xFF;
         return file;
       }},
      {"subview_row_count_beyond_the_file",
       [] {
         return OlderLayoutWriter().Write(
             RootOf("v", Rows(1, {Tables("sub", {Rows(2000000000, {Numbers("n", {})})})})));
       }},
      {"subview_row_counts_adding_up_beyond_the_file",
       [] {
         // Each count alone is within what a file can claim; together they are not.
         const OldTable many = Rows(1000000, {Numbers("n", {})});
         return OlderLayoutWriter().Write(
             RootOf("v", Rows(3, {Tables("sub", {many, many, many})})));
       }},
      {"sizes_beyond_the_data",
       [] {
         // A 'B' whose sizes claim more than its data holds, in either order of references.
         OldTable table = Rows(2, {Items("b", 'B', {"ab", "cd"})});
         Bytes8 file = OlderLayoutWriter().Write(RootOf("v", table));
         // The data "abcd" lies first behind the header, the sizes (one byte, two 4-bit values) next.
         file[12] = 0x99;
         return file;
       }},
  };
}

class OlderLayoutDamage : public testing::TestWithParam<Damage> {};

TEST_P(OlderLayoutDamage, opens_damaged_never_empty) {
  const Bytes8 bytes = GetParam().make();
  for (const StorageMode mode : {StorageMode::kReadOnly, StorageMode::kReadWrite}) {
    MemoryFileStrategy file(bytes);
    Storage storage(file, mode);
    EXPECT_TRUE(storage.IsDamaged()) << static_cast<int>(mode);
    EXPECT_EQ(file.File(), bytes) << static_cast<int>(mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OlderLayoutDamage, testing::ValuesIn(Damages()),
                         [](const auto& info) { return info.param.name; });

// A file cut anywhere behind its header lacks bytes its entry or a column needs.
// Every row of a table with a subview column holds that subview's row count, a byte at least:
// a count the rest of the datafile cannot hold is damage, and the table gets no rows at all
// rather than a hundred thousand made before the counts run out.
TEST(OlderLayoutDamage, a_table_with_a_subview_column_claims_no_more_rows_than_the_file_has_bytes) {
  const OldTable claiming = Rows(100000, {Tables("leaf", {Rows(0, {Numbers("n", {})})})});
  MemoryFileStrategy file(OlderLayoutWriter().Write(RootOf("v", Rows(1, {Tables("sub", {claiming})}))));
  Storage storage(file, StorageMode::kReadOnly);
  EXPECT_TRUE(storage.IsDamaged());
  const View v = storage.ViewNamed("v");
  ASSERT_EQ(v.Size(), 1);
  EXPECT_EQ(CellRef(v.RowAt(0).AsCursor(), Property('V', "sub")).GetView().Size(), 0);
}

TEST(OlderLayoutDamage, every_truncation_behind_the_header_opens_damaged) {
  const Bytes8 whole = Plain();
  for (size_t length = 8; length < whole.size(); ++length) {
    MemoryFileStrategy file(Bytes8(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    Storage storage(file, StorageMode::kReadOnly);
    EXPECT_TRUE(storage.IsDamaged()) << "cut to " << length << " bytes";
  }
}

// Random tables of every column type, nested up to three levels.
class RandomOldTables {
 public:
  explicit RandomOldTables(uint32_t seed) : random_(seed) {}

  OldTable Root() {
    OldTable root{1, {}};
    const int views = Pick(1, 3);
    for (int v = 0; v < views; ++v) {
      root.columns.push_back(Tables("v" + std::to_string(v), {Table(Shape(0), Pick(0, 30))}));
    }
    return root;
  }

 private:
  // The columns of a table: names and types, values still empty; subviews carry their own shape
  // in a first table of 0 rows.
  std::vector<OldColumn> Shape(int depth) {
    static constexpr char kTypes[] = {'I', 'L', 'S', 'B', 'M', 'V'};
    std::vector<OldColumn> columns;
    const int count = Pick(1, 4);
    for (int c = 0; c < count; ++c) {
      char type = kTypes[Pick(0, depth < 2 ? 5 : 4)];
      OldColumn column{"c" + std::to_string(c), type, {}, {}, {}};
      if (type == 'V') column.tables.push_back(OldTable{0, Shape(depth + 1)});
      columns.push_back(column);
    }
    return columns;
  }

  OldTable Table(const std::vector<OldColumn>& shape, int rows) {
    OldTable table{rows, shape};
    for (OldColumn& column : table.columns) {
      const std::vector<OldColumn> inner =
          column.type == 'V' ? column.tables.front().columns : std::vector<OldColumn>{};
      column.tables.clear();
      for (int row = 0; row < rows; ++row) {
        switch (column.type) {
          case 'I': column.numbers.push_back(Number(32)); break;
          case 'L': column.numbers.push_back(Number(64)); break;
          case 'V': column.tables.push_back(Table(inner, Pick(0, 4))); break;
          default: column.items.push_back(Item(column.type == 'S')); break;
        }
      }
      if (column.type == 'V' && rows == 0) column.tables.push_back(OldTable{0, inner});
    }
    return table;
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  int64_t Number(int bits) {
    const int width = Pick(0, bits - 1);
    const int64_t magnitude = static_cast<int64_t>(random_() % (uint64_t{1} << width));
    return Pick(0, 1) == 0 ? magnitude : -magnitude;
  }

  std::string Item(bool text) {
    const int length = Pick(0, 4) == 0 ? Pick(0, 3000) : Pick(0, 12);
    std::string item;
    for (int i = 0; i < length; ++i) {
      item.push_back(static_cast<char>(text ? Pick('a', 'z') : Pick(0, 255)));
    }
    return item;
  }

  std::mt19937 random_;
};

TEST(OlderLayoutRandom, written_loaded_compared_committed_reopened_compared) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    RandomOldTables random(seed);
    const OldTable root = random.Root();
    // References in the exchanged order are left to the table of cases: for some small columns
    // the data, read as sizes, adds up to the sizes column's length, and no reader can tell.
    const OldWriteOptions options{false, seed % 3 == 0};
    const Bytes8 old = OlderLayoutWriter(options).Write(root);
    const std::string at = "seed " + std::to_string(seed);
    MemoryFileStrategy file(old);
    {
      Storage storage(file, StorageMode::kReadWrite);
      ASSERT_FALSE(storage.IsDamaged()) << at;
      ExpectMatches(storage, root, at);
      ASSERT_TRUE(storage.Commit()) << at;
    }
    MemoryFileStrategy reopened(file.File());
    Storage storage(reopened, StorageMode::kReadOnly);
    ASSERT_FALSE(storage.IsDamaged()) << at;
    ExpectMatches(storage, root, at);
  }
}

}  // namespace
}  // namespace lodex
