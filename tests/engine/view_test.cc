// Rows, cells and the plain view operations.
#include "engine/db/view.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::MemoryFileStrategy;

const Property kX('I', "x");
const Property kName('S', "name");
const Property kData('B', "data");
const Property kSub('V', "sub");
const Property kK('I', "k");

// Copies by size rather than up to a zero byte, so expected results holding embedded zero bytes
// compare exactly.
std::string Text(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Contents()), bytes.Size());
}

Bytes Of(const std::string& text) { return Bytes(text.data(), static_cast<int32_t>(text.size()), true); }

// A view of rows with one 'I' column holding the given values.
View Ints(const std::vector<int>& values) {
  // Appending a row to a view with no columns adds the row's column, so the result has the single
  // column kX.
  View view;
  for (int value : values) {
    Row row;
    row[kX].SetInt(value);
    view.AppendRow(row.AsRowRef());
  }
  return view;
}

CellRef Cell(const View& view, int row, const Property& prop) {
  return CellRef(view.RowAt(row).AsCursor(), prop);
}

// Offset and length are handed to Access. Length 0 means up to the end of the item, and an offset
// at or past the end gives an empty part.
struct AccessCase {
  const char* name;
  int32_t offset;
  int32_t length;
  std::string expected;
};

class Access : public testing::TestWithParam<AccessCase> {};

TEST_P(Access, returns_the_part_of_the_item) {
  const AccessCase& c = GetParam();
  Row row;
  row[kData].SetBytes(Of("abc"));
  EXPECT_EQ(Text(row[kData].Access(c.offset, c.length, false)), c.expected);
  // Both values of the third argument give the same part for a small item held in memory. The
  // large-item test below shows where they differ.
  EXPECT_EQ(Text(row[kData].Access(c.offset, c.length, true)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Access,
                         testing::Values(AccessCase{"whole_item", 0, 0, "abc"},
                                         AccessCase{"middle", 1, 1, "b"},
                                         AccessCase{"length_past_the_end", 1, 100, "bc"},
                                         AccessCase{"offset_past_the_end", 5, 0, ""},
                                         AccessCase{"offset_at_the_end", 3, 2, ""}),
                         [](const auto& info) { return info.param.name; });

TEST(CellAccess, absent_column_gives_an_empty_part_and_cannot_be_modified) {
  Row row;
  EXPECT_EQ(row[kData].Access(0, 0, false).Size(), 0);
  // A missing item has nothing to change, so Modify refuses it instead of creating it.
  EXPECT_FALSE(row[kData].Modify(Of("x"), 0, 0));
}

// Diff bytes are inserted at offset when positive, or removed there when negative, before bytes
// are written at offset. For example, "overwrite_and_shrink" turns "hello" into "hllo" and then
// into "hXYo".
struct ModifyCase {
  const char* name;
  std::string bytes;
  int32_t offset;
  int32_t diff;
  std::string expected;
};

class Modify : public testing::TestWithParam<ModifyCase> {};

TEST_P(Modify, writes_and_resizes_the_item) {
  const ModifyCase& c = GetParam();
  Row row;
  row[kData].SetBytes(Of("hello"));
  EXPECT_TRUE(row[kData].Modify(Of(c.bytes), c.offset, c.diff));
  EXPECT_EQ(Text(row[kData].GetBytes()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Modify,
    testing::Values(ModifyCase{"overwrite", "XY", 1, 0, "hXYlo"},
                    ModifyCase{"insert", "XY", 1, 2, "hXYello"},
                    ModifyCase{"delete", "", 1, -2, "hlo"},
                    ModifyCase{"overwrite_and_shrink", "XY", 1, -1, "hXYo"},
                    ModifyCase{"insert_more_than_written", "XY", 1, 5,
                               std::string("hXY\0\0\0ello", 10)},
                    ModifyCase{"insert_less_than_written", "XYZ", 1, 2, "hXYZllo"},
                    ModifyCase{"write_running_past_the_end_grows", "XY", 4, 0, "hellXY"},
                    ModifyCase{"write_beyond_the_end_fills_zeros", "XYZ", 7, 0,
                               std::string("hello\0\0XYZ", 10)}),
    [](const auto& info) { return info.param.name; });

struct TextModifyCase {
  const char* name;
  std::string text;
  std::string bytes;
  int32_t offset;
  int32_t diff;
  bool done;
  std::string expected;
};

class TextModify : public testing::TestWithParam<TextModifyCase> {};

// A text is read and changed without its terminating zero byte, and keeps exactly one; a zero
// byte inside it would cut it short, so a change that leaves one there is refused whole.
TEST_P(TextModify, changes_the_text_and_keeps_one_terminator) {
  const TextModifyCase& c = GetParam();
  Row row;
  row[kName].SetString(c.text);
  EXPECT_EQ(row[kName].Modify(Of(c.bytes), c.offset, c.diff), c.done);
  EXPECT_EQ(row[kName].GetString(), c.expected);
  EXPECT_EQ(Text(row[kName].Access(0, 0, false)), c.expected);
  // The sequence reports the text item's size as the text length without its terminator, unlike
  // GetBytes below.
  EXPECT_EQ(row.AsCursor().sequence->ItemSize(0, kName.Id()),
            static_cast<int>(c.expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextModify,
    testing::Values(
        TextModifyCase{"append_at_the_end", "hello", "XY", 5, 0, true, "helloXY"},
        TextModifyCase{"overwrite_running_past_the_end", "hello", "XYZ", 4, 0, true, "hellXYZ"},
        TextModifyCase{"overwrite_inside", "hello", "J", 0, 0, true, "Jello"},
        TextModifyCase{"insert", "hello", "XY", 1, 2, true, "hXYello"},
        TextModifyCase{"delete", "hello", "", 1, -2, true, "hlo"},
        TextModifyCase{"delete_all", "hello", "", 0, -5, true, ""},
        TextModifyCase{"empty_text_grows", "", "abc", 0, 0, true, "abc"},
        TextModifyCase{"zero_byte_written_is_refused", "hello", std::string("X\0", 2), 1, 0,
                       false, "hello"},
        TextModifyCase{"zero_byte_at_the_end_is_refused", "hello", std::string("\0", 1), 5, 0,
                       false, "hello"},
        TextModifyCase{"gap_past_the_end_is_refused", "hello", "XY", 7, 0, false, "hello"},
        TextModifyCase{"room_left_unwritten_is_refused", "hello", "XY", 1, 5, false, "hello"}),
    [](const auto& info) { return info.param.name; });

TEST(CellAccess, text_is_read_without_its_terminator) {
  Row row;
  row[kName].SetString("hello");
  EXPECT_EQ(Text(row[kName].Access(1, 3, false)), "ell");
  // Length 0 runs to the end of the text, not past it into the terminator: offset 3 of "hello"
  // gives "lo".
  EXPECT_EQ(Text(row[kName].Access(3, 0, true)), "lo");
  EXPECT_EQ(row[kName].Access(5, 0, false).Size(), 0);
}

TEST(CellAccess, modify_of_a_text_item_and_past_the_largest_size) {
  Row row;
  row[kName].SetString("hello");
  row[kData].SetBytes(Of("abc"));
  // A text item is rewritten whole and keeps its terminating zero byte.
  EXPECT_TRUE(row[kName].Modify(Of("J"), 0, 0));
  EXPECT_STREQ(row[kName].GetString(), "Jello");
  // An offset of INT32_MAX-1 plus two bytes would exceed the largest size, so the call is refused
  // and the item is left as "abc".
  EXPECT_FALSE(row[kData].Modify(Of("xy"), std::numeric_limits<int32_t>::max() - 1, 0));
  EXPECT_EQ(Text(row[kData].GetBytes()), "abc");
}

TEST(CellAccess, modify_in_pieces_builds_a_big_item) {
  View v = Ints({1, 2});
  // Adding a column to a view that already has rows gives every row an empty item in it. Only row
  // 1 is written below.
  v.AddProperty(kData);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string piece = std::to_string(i) + ";";
    // Each piece is written at the current end with diff 0, which grows the item. The 3000 pieces
    // total 13890 bytes.
    ASSERT_TRUE(Cell(v, 1, kData).Modify(Of(piece), static_cast<int32_t>(expected.size()), 0));
    expected += piece;
  }
  EXPECT_EQ(Text(Cell(v, 1, kData).GetBytes()), expected);
  EXPECT_EQ(Cell(v, 0, kData).GetBytes().Size(), 0);
  EXPECT_EQ(v.GetSequence()->ItemSize(1, kData.Id()), static_cast<int>(expected.size()));
}

TEST(CellAccess, modify_of_a_stored_item_is_committed) {
  MemoryFileStrategy file;
  {
    Storage storage(file, kReadWrite);
    View v = storage.GetAs("v[data:B]");
    Row row;
    row[kData].SetBytes(Of(std::string(20000, 'a')));
    v.AppendRow(row.AsRowRef());
    ASSERT_TRUE(storage.Commit());
    // Inserting 3 bytes at 10000 and writing XYZ over them makes the 20000-byte item 20003 bytes
    // long. The second commit is what the read-only reopen below sees.
    ASSERT_TRUE(Cell(v, 0, kData).Modify(Of("XYZ"), 10000, 3));
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file, kReadOnly);
  Bytes item = Cell(storage.ViewNamed("v"), 0, kData).GetBytes();
  ASSERT_EQ(item.Size(), 20003);
  EXPECT_EQ(Text(Cell(storage.ViewNamed("v"), 0, kData).Access(9999, 5, false)), "aXYZa");
}

TEST(CellAccess, an_item_in_a_column_of_its_own_is_read_in_pieces) {
  std::string pattern(20000, ' ');
  // A cycling alphabet makes each slice distinct, so a part read from the wrong place would not
  // match.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
  MemoryFileStrategy file;
  {
    Storage storage(file, kReadWrite);
    Row row;
    row[kData].SetBytes(Of(pattern));
    storage.GetAs("v[data:B]").AppendRow(row.AsRowRef());
    ASSERT_TRUE(storage.Commit());
  }
  // Without a map the item's column is read into 4096-byte segments.
  MemoryFileStrategy unmapped(file.File(), /*mapped=*/false);
  Storage storage(unmapped, kReadOnly);
  CellRef cell = Cell(storage.ViewNamed("v"), 0, kData);
  Bytes piece = cell.Access(4000, 200, true);
  // With the third argument true, only the rest of the segment is returned: 4096 - 4000 = 96
  // bytes.
  EXPECT_EQ(Text(piece), pattern.substr(4000, 96));
  // With false, the 200 bytes are gathered across the segment boundary.
  EXPECT_EQ(Text(cell.Access(4000, 200, false)), pattern.substr(4000, 200));
  EXPECT_EQ(Text(cell.Access(19990, 0, false)), pattern.substr(19990));
}

TEST(TypedAccessors, absent_columns_read_as_type_defaults) {
  Row row;
  EXPECT_EQ(row[Property('I', "i")].GetInt(), 0);
  EXPECT_EQ(row[Property('L', "l")].GetLong(), 0);
  // GetFloat returns a double, hence the comparison with 0.0.
  EXPECT_EQ(row[Property('F', "f")].GetFloat(), 0.0);
  EXPECT_EQ(row[Property('D', "d")].GetDouble(), 0.0);
  EXPECT_STREQ(row[Property('S', "s")].GetString(), "");
  EXPECT_EQ(row[Property('B', "b")].GetBytes().Size(), 0);
  EXPECT_EQ(row[kSub].GetView().Size(), 0);
}

TEST(TypedAccessors, empty_values_store_the_default) {
  Row row;
  row[kX].SetInt(5);
  row[kName].SetString("abc");
  // Setting an empty Bytes stores the type's default: 0 for an int and an empty text.
  row[kX].Set(Bytes());
  row[kName].Set(Bytes());
  EXPECT_EQ(row[kX].GetInt(), 0);
  EXPECT_STREQ(row[kName].GetString(), "");
  row[kName].SetString("");
  EXPECT_STREQ(row[kName].GetString(), "");
}

TEST(TypedAccessors, values_round_trip_through_their_types) {
  Row row;
  row[Property('L', "l")].SetLong(-(int64_t{1} << 40));
  row[Property('F', "f")].SetFloat(0.1);
  row[Property('D', "d")].SetDouble(0.1);
  EXPECT_EQ(row[Property('L', "l")].GetLong(), -(int64_t{1} << 40));
  // An 'F' column keeps single precision, so 0.1 reads back as 0.1f widened to double, not as 0.1.
  EXPECT_EQ(row[Property('F', "f")].GetFloat(), static_cast<double>(0.1f));
  EXPECT_EQ(row[Property('D', "d")].GetDouble(), 0.1);
}

// Texts of every length around the one up to which they are terminated on the stack, taken from a
// longer text whose next character is no terminator, keep exactly their characters.
TEST(TypedAccessors, texts_of_every_length_keep_their_characters) {
  std::string source;
  for (int i = 0; i < 200; ++i) source += static_cast<char>('a' + i % 26);
  Row row;
  for (size_t length : {size_t{0}, size_t{1}, size_t{62}, size_t{63}, size_t{64}, size_t{65}, size_t{199}}) {
    const std::string_view text(source.data(), length);
    ASSERT_TRUE(row[kName].SetString(text)) << length;
    EXPECT_EQ(std::string(row[kName].GetString()), text) << length;
    // The byte view of a text counts its terminator: length + 1.
    EXPECT_EQ(row[kName].GetBytes().Size(), static_cast<int32_t>(length) + 1) << length;
  }
}

TEST(Rows, concatenation_takes_the_right_value_and_appends_new_columns) {
  Row a;
  a[kX].SetInt(1);
  a[kName].SetString("left");
  Row b;
  b[kName].SetString("right");
  b[kK].SetInt(9);
  // The result keeps a's columns in order and appends b's new ones. The shared column takes b's
  // value.
  Row both = a + b;
  View view;
  view.AppendRow(both.AsRowRef());
  EXPECT_EQ(Dump(view), "[(x=1;name='right';k=9;)]");
}

TEST(Rows, assignment_copies_values) {
  Row a;
  a[kX].SetInt(3);
  Row b;
  b = a;
  a[kX].SetInt(4);
  EXPECT_EQ(b[kX].GetInt(), 3);
  // Self-assignment must leave the value intact.
  b = b;
  EXPECT_EQ(b[kX].GetInt(), 3);
}

TEST(Views, property_index_by_name_ignores_case) {
  View view;
  view.AddProperty(kX);
  view.AddProperty(kName);
  EXPECT_EQ(view.PropertyIndexByName("NAME"), 1);
  EXPECT_EQ(view.PropertyIndexByName("nothing"), -1);
  // PropertyIndex finds a column by property id, while the lookup by name ignores case and gives
  // -1 when absent.
  EXPECT_EQ(view.PropertyIndex(kName.Id()), 1);
}

TEST(Views, search_and_locate_on_an_empty_view) {
  View view;
  view.AddProperty(kX);
  Row key;
  key[kX].SetInt(3);
  // On an empty view, Search gives position 0, and Locate reports 0 matches with the insert
  // position 0.
  EXPECT_EQ(view.Search(key.AsRowRef()), 0);
  int pos = -1;
  EXPECT_EQ(view.Locate(key.AsRowRef(), &pos), 0);
  EXPECT_EQ(pos, 0);
}

TEST(Views, search_and_locate_in_a_sorted_view) {
  View view = Ints({1, 3, 3, 3, 8});
  Row key;
  key[kX].SetInt(3);
  // Search gives the first row not less than the key: 1 for key 3, and 5, the size, for key 9.
  EXPECT_EQ(view.Search(key.AsRowRef()), 1);
  int pos = -1;
  // Locate returns how many rows equal the key, here 3, and stores the first of them in pos. For
  // the absent key 5 it returns 0 and stores 4, where that key would go.
  EXPECT_EQ(view.Locate(key.AsRowRef(), &pos), 3);
  EXPECT_EQ(pos, 1);
  key[kX].SetInt(5);
  EXPECT_EQ(view.Locate(key.AsRowRef(), &pos), 0);
  EXPECT_EQ(pos, 4);
  key[kX].SetInt(9);
  EXPECT_EQ(view.Search(key.AsRowRef()), 5);
}

TEST(Views, compare_goes_by_rows_then_by_size) {
  View two = Ints({1, 2});
  View three = Ints({1, 2, 0});
  // Rows are compared in order first, and then the shorter view orders first: {1,2} before
  // {1,2,0}, and {1,2} before {1,5} at the second row.
  EXPECT_EQ(two.Compare(three), -1);
  EXPECT_EQ(three.Compare(two), 1);
  EXPECT_EQ(two.Compare(Ints({1, 2})), 0);
  EXPECT_EQ(two.Compare(Ints({1, 5})), -1);
  EXPECT_EQ(two.Compare(two), 0);
}

// A subview item holds a pointer to its table; no item (a missing subview) orders as an empty table.
TEST(Views, subview_items_compare_as_the_tables_they_refer_to) {
  const View empty = Ints({});
  const View two = Ints({1, 2});
  const View three = Ints({1, 2, 0});
  const View other = Ints({1, 5});
  const View twoAgain = Ints({1, 2});
  // Builds an item the way a subview column stores one: the bytes of the table pointer itself.
  const auto item = [](const View& view) {
    Sequence* table = view.GetSequence();
    return Bytes(&table, sizeof table, true);
  };
  const struct {
    const char* name;
    Bytes a;
    Bytes b;
    int expected;
  } cases[] = {
      {"fewer rows first", item(two), item(three), -1},
      {"more rows last", item(three), item(two), 1},
      {"by the first differing row", item(two), item(other), -1},
      {"a table equals itself", item(two), item(two), 0},
      {"equal rows in two tables", item(two), item(twoAgain), 0},
      {"no subview before rows", Bytes(), item(two), -1},
      {"no subview equals an empty table", item(empty), Bytes(), 0},
      {"two missing subviews", Bytes(), Bytes(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareItems('V', c.a, c.b), c.expected);
  }
  // Items of other types are ordered as values.
  const int32_t low = 1;
  const int32_t high = 2;
  EXPECT_LT(CompareItems('I', Bytes(&low, sizeof low, true), Bytes(&high, sizeof high, true)), 0);
  // Texts compare ignoring case, so "Ab" and "aB" are equal.
  EXPECT_EQ(CompareItems('S', Of("Ab"), Of("aB")), 0);
}

TEST(Views, find_matches_texts_ignoring_case_and_absent_columns_against_defaults) {
  View view;
  for (const char* name : {"alpha", "Beta", "gamma", "BETA"}) {
    Row row;
    row[kName].SetString(name);
    view.AppendRow(row.AsRowRef());
  }
  Row criteria;
  criteria[kName].SetString("beta");
  // Find starts at the given row and returns the first match or -1. Starting at 2 skips row 1 and
  // finds "BETA" at 3.
  EXPECT_EQ(view.Find(criteria.AsRowRef(), 0), 1);
  EXPECT_EQ(view.Find(criteria.AsRowRef(), 2), 3);
  criteria[kX].SetInt(0);
  // The rows have no kX item, so criterion 0 matches their default, while 1 below matches nothing.
  EXPECT_EQ(view.Find(criteria.AsRowRef(), 0), 1);
  criteria[kX].SetInt(1);
  EXPECT_EQ(view.Find(criteria.AsRowRef(), 0), -1);
}

TEST(Views, clone_keeps_properties_and_copy_is_deep) {
  View view;
  Row row;
  row[kX].SetInt(1);
  row[kSub].SetView(Ints({7, 8}));
  view.AppendRow(row.AsRowRef());
  View clone = view.Clone();
  // Clone keeps the columns but no rows.
  EXPECT_EQ(clone.Size(), 0);
  EXPECT_EQ(clone.PropertyCount(), 2);
  View copy = view.Copy();
  // Emptying the original's subview must leave the copy's subview whole, which shows Copy copies
  // nested tables too.
  Cell(view, 0, kSub).GetView().RemoveRows(0, 1);
  EXPECT_EQ(Dump(copy), "[(x=1;sub=[(x=7;)(x=8;)];)]");
}

TEST(Views, insert_view_into_itself) {
  View view = Ints({1, 2, 3});
  // All three original rows are inserted at 1, not a view that grows as rows are added: 1 | 1 2 3
  // | 2 3.
  view.InsertView(1, view);
  EXPECT_EQ(Dump(view), Dump(Ints({1, 1, 2, 3, 2, 3})));
}

// Rows 0..4 with x = row and a subview of `row` rows.
void FillWithSubviews(View view) {
  for (int i = 0; i < 5; ++i) {
    Row row;
    row[kX].SetInt(i);
    std::vector<int> ks(i, i);
    row[kSub].SetView(Ints(ks));
    view.AppendRow(row.AsRowRef());
  }
}

// Each row is written as "x:subview size", so a value separated from its subview would show.
std::string Order(const View& view) {
  std::string order;
  for (int r = 0; r < view.Size(); ++r) {
    order += std::to_string(Cell(view, r, kX).GetInt()) + ":" +
             std::to_string(Cell(view, r, kSub).GetView().Size()) + " ";
  }
  return order;
}

// destPos counts in the view before the move. Moving rows 0 and 1 to 4 puts them before the old
// row 4, giving "2:2 3:3 0:0 1:1 4:4".
struct TransferCase {
  const char* name;
  int from;
  int count;
  int destPos;
  const char* order;
};

class TransferWithinOneView : public testing::TestWithParam<TransferCase> {};

TEST_P(TransferWithinOneView, keeps_every_value_and_subview) {
  const TransferCase& c = GetParam();
  View plain;
  FillWithSubviews(plain);
  // The same move runs on a plain view and then on a stored one.
  plain.TransferRows(c.from, c.count, plain, c.destPos);
  EXPECT_EQ(Order(plain), c.order);

  MemoryFileStrategy file;
  Storage storage(file, kReadWrite);
  View stored = storage.GetAs("v[x:I,sub[x:I]]");
  FillWithSubviews(stored);
  ASSERT_TRUE(storage.Commit());
  stored.TransferRows(c.from, c.count, stored, c.destPos);
  EXPECT_EQ(Order(stored), c.order);
  ASSERT_TRUE(storage.Commit());
  // Reopening from the committed file and comparing dumps checks that the moved rows and their
  // subviews were written, not only changed in memory.
  MemoryFileStrategy reopened(file.File());
  Storage again(reopened, kReadOnly);
  EXPECT_EQ(Dump(again), Dump(storage));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferWithinOneView,
    testing::Values(TransferCase{"to_a_position_before", 3, 2, 0, "3:3 4:4 0:0 1:1 2:2 "},
                    TransferCase{"to_a_position_after", 0, 2, 4, "2:2 3:3 0:0 1:1 4:4 "},
                    TransferCase{"all_to_the_end", 1, -1, -1, "0:0 1:1 2:2 3:3 4:4 "}),
    [](const auto& info) { return info.param.name; });

TEST(Views, transfer_rows_to_another_view) {
  View source;
  FillWithSubviews(source);
  View dest = source.Clone();
  // destPos -1 appends to dest, which Clone gave the same columns. The moved rows leave source.
  source.TransferRows(1, 2, dest, -1);
  EXPECT_EQ(Order(source), "0:0 3:3 4:4 ");
  EXPECT_EQ(Order(dest), "1:1 2:2 ");
}

TEST(Views, index_of_maps_cursors_of_this_view_only) {
  View view = Ints({4, 5});
  EXPECT_EQ(view.IndexOf(view.RowAt(1).AsCursor()), 1);
  View other = Ints({4, 5});
  // A cursor on another view gives -1, even when its rows are equal.
  EXPECT_EQ(view.IndexOf(other.RowAt(1).AsCursor()), -1);
}

TEST(Views, sorting_on_subviews_compares_their_rows) {
  Row a;
  a[kSub].SetView(Ints({1, 2}));
  Row b;
  b[kSub].SetView(Ints({1, 2, 3}));
  View view;
  view.AppendRow(a.AsRowRef());
  // Any view with a row orders after an empty one.
  EXPECT_EQ(view.Compare(View()), 1);
  // The sequence compares row 0 against b's cursor by subview rows: {1,2} orders before {1,2,3}.
  EXPECT_LT(view.GetSequence()->Compare(0, b.AsCursor()), 0);
}

}  // namespace
}  // namespace lodex
