#include "engine/table/bytes_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/table/sequence.h"
#include "engine/table/string_handler.h"
#include "engine/util/hash64.h"
#include "memory_file_strategy.h"
#include "stored_table_support.h"

namespace lodex {
namespace {

using testing_support::CommitEntry;
using testing_support::GetText;
using testing_support::MemoryFileStrategy;
using testing_support::NewTable;
using testing_support::OneRow;
using testing_support::Reloaded;
using testing_support::SetBytes;
using testing_support::SetText;

std::string ColumnContent(Column& column) {
  Bytes buffer;
  if (column.Size() == 0) return "";
  const uint8_t* data = column.ReadRange(0, column.Size(), buffer, true);
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(column.Size()));
}

std::string Pattern(int length, int seed) {
  std::string bytes(static_cast<size_t>(length), '\0');
  for (int i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

// A free-standing table with one byte-string column "b" and one text column "s".
class ByteItems : public ::testing::Test {
 protected:
  void AddRows(int count) {
    OneRow row;
    table->InsertRows(table->RowCount(), row.AsCursor(), count);
  }
  Handler& Column(const Property& prop) { return table->HandlerAt(table->FindOrAddProperty(prop)); }

  Property b{'B', "b"};
  Property s{'S', "s"};
  SequenceRef<HandlerSequence> table = NewTable();
};

TEST_F(ByteItems, inserting_copies_in_the_middle_shifts_the_later_items) {
  AddRows(2);
  SetBytes(*table, 0, b, "x");
  SetBytes(*table, 1, b, "y");
  Bytes value("vw", 2, false);
  Column(b).Insert(1, value, 3);
  table->SetRowCount(5);

  const std::vector<std::string> items = {"x", "vw", "vw", "vw", "y"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetText(*table, i, b), items[i]);
  // The data column holds the items back to back: offsets 0, 1, 3, 5, 7, 8.
  lodex::Column* data = Column(b).ItemColumn(0, false);
  EXPECT_EQ(ColumnContent(*data), "xvwvwvwy");
  int offset = 0;
  const std::vector<int> offsets = {0, 1, 3, 5, 7, 8};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(offset, offsets[i]);
    offset += Column(b).ItemSize(i);
  }
  EXPECT_EQ(offset, offsets[5]);
}

// A memo property names byte items, as the older layout's memo columns hold them: its column is a
// byte-string column whatever letter asked for it, and either letter reads the same items.
TEST_F(ByteItems, a_memo_property_gets_a_byte_string_column) {
  AddRows(2);
  const Property memo('M', "m");
  const std::string big = Pattern(5000, 3);
  SetBytes(*table, 0, memo, "short");
  SetBytes(*table, 1, memo, big);

  EXPECT_EQ(Column(memo).PropertyOf().Type(), 'B');
  EXPECT_NE(dynamic_cast<BytesHandler*>(&Column(memo)), nullptr);
  const Property sameName('B', "m");
  EXPECT_EQ(GetText(*table, 0, sameName), "short");
  EXPECT_EQ(GetText(*table, 1, sameName), big);
}

// Rows whose items live in columns of their own keep them, whatever rows are inserted around them:
// before, between and after the memo rows, and appended past the last one.
TEST_F(ByteItems, items_in_columns_of_their_own_follow_their_rows_through_insertions) {
  struct Insertion {
    int row;
    int count;
  };
  const std::vector<Insertion> insertions = {{0, 2}, {3, 1}, {6, 3}, {12, 4}, {16, 1}, {1, 2}};
  AddRows(6);
  std::vector<std::string> model(6);
  std::vector<bool> ownColumn(6, false);
  for (int row = 0; row < 6; ++row) {
    model[row] = Pattern(row + 3, row);
    SetBytes(*table, row, b, model[row]);
  }
  // Rows 1 and 4 move into memo columns; the later rows never had one.
  for (int row : {1, 4}) {
    ASSERT_NE(Column(b).ItemColumn(row, true), nullptr);
    model[row] = Pattern(40, row);
    SetBytes(*table, row, b, model[row]);
    ownColumn[row] = true;
  }
  for (const Insertion& insertion : insertions) {
    OneRow row;
    ASSERT_TRUE(table->InsertRows(insertion.row, row.AsCursor(), insertion.count));
    model.insert(model.begin() + insertion.row, insertion.count, "");
    ownColumn.insert(ownColumn.begin() + insertion.row, insertion.count, false);
  }
  lodex::Column* data = Column(b).ItemColumn(0, false);
  ASSERT_EQ(table->RowCount(), static_cast<int>(model.size()));
  for (size_t row = 0; row < model.size(); ++row) {
    const int at = static_cast<int>(row);
    EXPECT_EQ(GetText(*table, at, b), model[row]) << "row " << row;
    EXPECT_EQ(Column(b).ItemColumn(at, false) != data, ownColumn[row]) << "row " << row;
  }
}

// Items written in row order leave the shift of the later offsets pending; writes in other orders
// shift the rest of their block of offsets at once and the later blocks pending. Writes,
// insertions, removals and reads in between, on tables of one block and of many, must all see the
// same items as a plain list, and the digest must be the one of the same items written in order.
class ByteItemsInAnyOrder : public ByteItems, public ::testing::WithParamInterface<int> {};

TEST_P(ByteItemsInAnyOrder, match_a_list_and_its_digest) {
  const int rows = GetParam();
  AddRows(rows);
  std::vector<std::string> model(static_cast<size_t>(rows));
  std::mt19937 random(5);
  auto write = [&](int row, int length) {
    model[row] = Pattern(length, row + length);
    SetBytes(*table, row, b, model[row]);
  };
  for (int row = 0; row < rows; ++row) write(row, row % 9);
  for (int row = rows - 1; row >= 0; row -= 3) write(row, row % 5 + 1);
  for (int step = 0; step < 2 * rows; ++step) {
    const int row = static_cast<int>(random() % model.size());
    switch (random() % 6) {
      case 0: {
        Bytes value("ins", 3, false);
        Column(b).Insert(row, value, 1);
        table->SetRowCount(table->RowCount() + 1);
        model.insert(model.begin() + row, "ins");
        break;
      }
      case 1:
        Column(b).Remove(row, 1);
        table->SetRowCount(table->RowCount() - 1);
        model.erase(model.begin() + row);
        break;
      default:
        write(row, static_cast<int>(random() % 12));
        break;
    }
    if (model.empty()) break;
    const int probe = static_cast<int>(random() % model.size());
    ASSERT_EQ(GetText(*table, probe, b), model[probe]) << "step " << step << ", row " << probe;
  }
  for (size_t row = 0; row < model.size(); ++row) ASSERT_EQ(GetText(*table, static_cast<int>(row), b), model[row]);

  SequenceRef<HandlerSequence> inOrder = NewTable();
  OneRow row;
  inOrder->InsertRows(0, row.AsCursor(), static_cast<int>(model.size()));
  for (size_t at = 0; at < model.size(); ++at) SetBytes(*inOrder, static_cast<int>(at), b, model[at]);
  Hash64 written;
  Hash64 expected;
  Column(b).AddToDigest(written, table->RowCount());
  inOrder->HandlerAt(inOrder->FindOrAddProperty(b)).AddToDigest(expected, inOrder->RowCount());
  EXPECT_EQ(written.Result(), expected.Result());
}

// One block of offsets, and many (a block holds 256).
INSTANTIATE_TEST_SUITE_P(Rows, ByteItemsInAnyOrder, ::testing::Values(300, 3000));

TEST_F(ByteItems, texts_store_the_empty_text_as_no_bytes) {
  AddRows(2);
  SetText(*table, 0, s, "");
  SetText(*table, 1, s, "abc");
  Handler& column = Column(s);
  EXPECT_EQ(column.ItemSize(0), 0);
  EXPECT_EQ(column.ItemSize(1), 3);
  EXPECT_EQ(ColumnContent(*column.ItemColumn(0, false)), std::string("abc\0", 4));
  int length = -1;
  const uint8_t* empty = column.Get(0, length);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(empty[0], 0);
  column.Insert(0, Bytes("", 1, false), 2);  // the empty text inserts empty items
  table->SetRowCount(4);
  EXPECT_EQ(ColumnContent(*column.ItemColumn(0, false)), std::string("abc\0", 4));
  EXPECT_EQ(GetText(*table, 3, s), "abc");
}

TEST_F(ByteItems, removing_rows_closes_their_bytes) {
  AddRows(4);
  for (int i = 0; i < 4; ++i) SetBytes(*table, i, b, std::string(static_cast<size_t>(i + 1), 'a' + i));
  table->RemoveRows(1, 2);
  EXPECT_EQ(GetText(*table, 0, b), "a");
  EXPECT_EQ(GetText(*table, 1, b), "dddd");
  EXPECT_EQ(ColumnContent(*Column(b).ItemColumn(0, false)), "adddd");
}

class ByteItemsFromSameColumn : public ByteItems, public ::testing::WithParamInterface<int> {};

TEST_P(ByteItemsFromSameColumn, an_item_set_from_another_row_of_its_column_arrives_whole) {
  const int length = GetParam();
  AddRows(4);
  const std::string source = Pattern(length, 3);
  SetBytes(*table, 0, b, "first");
  SetBytes(*table, 1, b, "q");
  SetBytes(*table, 2, b, source);
  SetBytes(*table, 3, b, Pattern(5000, 1));
  Bytes item;
  ASSERT_TRUE(table->GetValue(2, b.Id(), item));
  table->SetValue(1, b, item);  // source after the target: the insert moves it
  ASSERT_TRUE(table->GetValue(2, b.Id(), item));
  table->SetValue(3, b, item);  // source before the target
  ASSERT_TRUE(table->GetValue(1, b.Id(), item));
  table->InsertRows(0, Cursor{table.get(), 1}, 2);  // a row of the same table, inserted before itself
  EXPECT_EQ(GetText(*table, 0, b), source);
  EXPECT_EQ(GetText(*table, 1, b), source);
  EXPECT_EQ(GetText(*table, 2, b), "first");
  EXPECT_EQ(GetText(*table, 3, b), source);
  EXPECT_EQ(GetText(*table, 4, b), source);
  EXPECT_EQ(GetText(*table, 5, b), source);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ByteItemsFromSameColumn,
                         ::testing::Values(1, 2, 100, 4095, 4096, 4097, 10000, 70000));

// Byte items of a stored table, committed to an in-memory file and loaded back.
class StoredByteItems : public ::testing::Test {
 protected:
  StoredByteItems() : root(HandlerSequence::CreateRoot(std::make_unique<Persist>(file, StorageMode::kReadOnly))) {
    EXPECT_TRUE(root->SetStructure(kDescription));
    table = SequenceRef<HandlerSequence>(HandlerSequence::CreateSubview(*root, 0));
  }
  void AddRows(int count) {
    OneRow row;
    table->InsertRows(table->RowCount(), row.AsCursor(), count);
  }
  bool HasMemo(HandlerSequence& seq, int row) {
    Handler& column = seq.HandlerAt(0);
    return column.ItemColumn(row, false) != column.ItemColumn(seq.RowCount() - 1, false);
  }

  // Commits kEqualItems rows holding `item` (20 bytes) and returns the commit's entry: the data
  // column at 8, the sizes (one byte each) right behind it, at kEqualItemsSizes.
  static constexpr int kEqualItems = 1500;
  static constexpr int32_t kEqualItemsSizes = 8 + kEqualItems * 20;
  std::vector<uint8_t> CommitEqualItems(const std::string& item) {
    AddRows(kEqualItems);
    for (int row = 0; row < kEqualItems; ++row) SetBytes(*table, row, b, item);
    return CommitEntry(file, *table);
  }

  static constexpr const char* kDescription = "t[b:B,other:I]";
  Property b{'B', "b"};
  MemoryFileStrategy file;
  SequenceRef<HandlerSequence> root;
  SequenceRef<HandlerSequence> table;
};

struct MemoCase {
  int rows;
  int length;
  bool big;
};

class MemoRule : public StoredByteItems, public ::testing::WithParamInterface<MemoCase> {};

TEST_P(MemoRule, big_items_move_to_columns_of_their_own_at_commit) {
  const MemoCase c = GetParam();
  AddRows(c.rows);
  const std::string item = Pattern(c.length, 5);
  SetBytes(*table, 2, b, item);
  SetBytes(*table, c.rows - 1, b, "tail");
  std::vector<uint8_t> entry = CommitEntry(file, *table);

  EXPECT_EQ(HasMemo(*table, 2), c.big);
  EXPECT_EQ(GetText(*table, 2, b), item);
  Reloaded reloaded(file, kDescription, entry);
  HandlerSequence& again = reloaded.Table();
  ASSERT_EQ(again.RowCount(), c.rows);
  EXPECT_EQ(HasMemo(again, 2), c.big);
  EXPECT_EQ(GetText(again, 2, b), item);
  EXPECT_EQ(GetText(again, c.rows - 1, b), "tail");
  EXPECT_EQ(GetText(again, 1, b), "");
  // The data column keeps only the small items: a big one is an empty item there.
  EXPECT_EQ(again.HandlerAt(0).ItemColumn(c.rows - 1, false)->Size(), c.big ? 4 : c.length + 4);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, MemoRule,
                         ::testing::Values(MemoCase{1000, 1000, true}, MemoCase{1000, 999, false},
                                           MemoCase{10, 5000, false}, MemoCase{10, 10001, true},
                                           MemoCase{10, 100, false}, MemoCase{20000, 101, true}),
                         [](const auto& info) {
                           return "rows" + std::to_string(info.param.rows) + "_length" +
                                  std::to_string(info.param.length);
                         });

// Commits that follow a commit: rows appended behind the committed ones rebuild only their own
// sizes, anything else the whole column. Each case changes the 100 committed rows and the list
// that mirrors them; after a commit, `later` rows appended and one more commit, the loaded items
// and their memo columns are what the list says.
struct LaterCommitCase {
  const char* name;
  void (*change)(HandlerSequence& table, const Property& b, std::vector<std::string>& items);
  int later = 30;
};

void Append(HandlerSequence& table, const Property& b, std::vector<std::string>& items,
            const std::string& item) {
  OneRow row;
  table.InsertRows(table.RowCount(), row.AsCursor(), 1);
  SetBytes(table, table.RowCount() - 1, b, item);
  items.push_back(item);
}

class LaterCommits : public StoredByteItems,
                     public ::testing::WithParamInterface<LaterCommitCase> {};

TEST_P(LaterCommits, give_back_every_item_and_memo) {
  std::vector<std::string> items;
  for (int i = 0; i < 100; ++i) Append(*table, b, items, "r" + std::to_string(i));
  CommitEntry(file, *table);
  GetParam().change(*table, b, items);
  CommitEntry(file, *table);
  for (int i = 0; i < GetParam().later; ++i) Append(*table, b, items, "t" + std::to_string(i));
  std::vector<uint8_t> entry = CommitEntry(file, *table);

  Reloaded reloaded(file, kDescription, entry);
  HandlerSequence& again = reloaded.Table();
  ASSERT_EQ(again.RowCount(), static_cast<int>(items.size()));
  for (int row = 0; row < again.RowCount(); ++row) {
    ASSERT_EQ(GetText(again, row, b), items[row]) << "row " << row;
    const int length = static_cast<int>(items[row].size());
    const bool big = length > 10000 || (length > 100 && length > 1000000 / (again.RowCount() + 1));
    EXPECT_EQ(HasMemo(again, row), big) << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Short, LaterCommits,
    ::testing::Values(
        LaterCommitCase{"rows_appended",
                        [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                          for (int i = 0; i < 50; ++i) Append(t, b, items, "a" + std::to_string(i));
                        }},
        LaterCommitCase{"longer_items_appended_widen_the_sizes",
                        [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                          for (int i = 0; i < 5; ++i) Append(t, b, items, Pattern(90 + i, i));
                        }},
        LaterCommitCase{"a_big_item_appended",
                        [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                          Append(t, b, items, Pattern(10001, 2));
                          Append(t, b, items, "after");
                        }},
        LaterCommitCase{"an_early_item_changed_then_rows_appended",
                        [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                          SetBytes(t, 3, b, "a longer third item");
                          items[3] = "a longer third item";
                          Append(t, b, items, "x");
                        }},
        LaterCommitCase{"rows_removed_at_the_end_then_appended",
                        [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                          t.RemoveRows(90, 10);
                          items.resize(90);
                          Append(t, b, items, "y");
                        }},
        LaterCommitCase{"a_row_inserted_in_the_middle",
                        [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                          OneRow row;
                          t.InsertRows(10, row.AsCursor(), 1);
                          SetBytes(t, 10, b, "inserted");
                          items.insert(items.begin() + 10, "inserted");
                        }},
        // 150 bytes stay in the data column up to 6665 rows: committed small, big at 20,101.
        LaterCommitCase{"an_item_that_the_grown_table_makes_big",
                        [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                          Append(t, b, items, Pattern(150, 3));
                        },
                        20000}),
    [](const auto& info) { return std::string(info.param.name); });

// A change made to a reloaded table, whose sizes column the commit keeps up to the first changed
// row when no item moves into or out of a column of its own.
struct ReloadedChange {
  const char* name;
  int rows;
  int length;
  // Applied to the reloaded table and to the model of its items.
  void (*change)(HandlerSequence& table, const Property& b, std::vector<std::string>& items);
};

void AppendItems(HandlerSequence& table, const Property& b, std::vector<std::string>& items, int count,
                 int length) {
  const int first = table.RowCount();
  OneRow row;
  table.InsertRows(first, row.AsCursor(), count);
  for (int r = first; r < first + count; ++r) {
    items.push_back(Pattern(length, r));
    SetBytes(table, r, b, items.back());
  }
}

void SetItem(HandlerSequence& table, const Property& b, std::vector<std::string>& items, int row, int length) {
  items[row] = Pattern(length, row + 1);
  SetBytes(table, row, b, items[row]);
}

class ChangeAfterReload : public StoredByteItems, public ::testing::WithParamInterface<ReloadedChange> {};

TEST_P(ChangeAfterReload, commits_what_a_whole_rebuild_would) {
  const ReloadedChange c = GetParam();
  std::vector<std::string> items;
  AppendItems(*table, b, items, c.rows, c.length);
  Reloaded first(file, kDescription, CommitEntry(file, *table));
  c.change(first.Table(), b, items);
  Reloaded second(file, kDescription, CommitEntry(file, first.Table()));

  HandlerSequence& again = second.Table();
  ASSERT_EQ(again.RowCount(), static_cast<int>(items.size()));
  const int rows = again.RowCount();
  for (int r = 0; r < rows; ++r) {
    ASSERT_EQ(GetText(again, r, b), items[r]) << "row " << r;
    const int length = static_cast<int>(items[r].size());
    const bool big = length > 10000 || (length > 100 && length > 1000000 / (rows + 1));
    ASSERT_EQ(HasMemo(again, r), big && r != rows - 1) << "row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeAfterReload,
    ::testing::Values(
        ReloadedChange{"appended_rows", 200, 10,
                       [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                         AppendItems(t, b, items, 50, 12);
                       }},
        ReloadedChange{"appended_rows_that_widen_the_sizes", 200, 10,
                       [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                         AppendItems(t, b, items, 3, 90);
                         AppendItems(t, b, items, 2, 4000);
                       }},
        ReloadedChange{"an_appended_big_item", 200, 10,
                       [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                         AppendItems(t, b, items, 1, 20000);
                         AppendItems(t, b, items, 1, 5);
                       }},
        ReloadedChange{"an_early_row_set", 200, 10,
                       [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                         SetItem(t, b, items, 7, 40);
                       }},
        ReloadedChange{"a_late_row_set_and_rows_appended", 200, 10,
                       [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                         SetItem(t, b, items, 150, 0);
                         SetItem(t, b, items, 170, 300);
                         AppendItems(t, b, items, 4, 3);
                       }},
        ReloadedChange{"rows_removed_in_the_middle", 200, 10,
                       [](HandlerSequence& t, const Property&, std::vector<std::string>& items) {
                         t.RemoveRows(100, 10);
                         items.erase(items.begin() + 100, items.begin() + 110);
                       }},
        ReloadedChange{"rows_removed_at_the_end", 200, 10,
                       [](HandlerSequence& t, const Property&, std::vector<std::string>& items) {
                         t.RemoveRows(120, 80);
                         items.resize(120);
                       }},
        // 127 bytes are no share of 7800 rows, but are of 7900: every stored item moves.
        ReloadedChange{"rows_appended_past_the_share_of_stored_items", 7800, 127,
                       [](HandlerSequence& t, const Property& b, std::vector<std::string>& items) {
                         AppendItems(t, b, items, 100, 127);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// Stored sizes are read in batches and summed without a check per row unless a batch holds a
// negative size or leaves the data column: then every item is cut to what the data column holds
// and the file is marked damaged. 1500 items of 20 bytes: the data column at 8, the sizes (one
// byte each) right behind it.
TEST_F(StoredByteItems, stored_sizes_that_leave_the_data_column_are_cut_and_mark_the_file_damaged) {
  constexpr int kRows = kEqualItems;
  constexpr int32_t kSizes = kEqualItemsSizes;
  const std::string item = Pattern(20, 1);
  const std::vector<uint8_t> entry = CommitEqualItems(item);
  ASSERT_EQ(file.File().size(), static_cast<size_t>(kSizes + kRows));
  ASSERT_EQ(file.File()[kSizes + kRows - 1], 20);
  const struct {
    const char* name;
    int row;
    uint8_t size;
    bool damaged;
  } cases[] = {{"as stored", 0, 20, false},
               {"a negative size in a later batch", 1200, 0x90, true},
               {"a size that runs past the data", 300, 0x7F, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = file.File();
    bytes[kSizes + c.row] = c.size;
    MemoryFileStrategy crafted(bytes);
    Reloaded reloaded(crafted, kDescription, entry);
    int64_t total = 0;
    for (int row = 0; row < kRows; ++row) {
      const int size = reloaded.Table().HandlerAt(0).ItemSize(row);
      ASSERT_GE(size, 0) << "row " << row;
      total += size;
    }
    EXPECT_LE(total, kRows * 20);
    EXPECT_EQ(crafted.IsDamaged(), c.damaged);
    // The rows before the damage keep their items.
    EXPECT_EQ(GetText(reloaded.Table(), std::max(c.row - 1, 0), b), item);
  }
}

TEST_F(StoredByteItems, a_memo_item_that_became_small_returns_to_the_data_column) {
  AddRows(10);
  SetBytes(*table, 4, b, Pattern(20000, 1));
  CommitEntry(file, *table);
  ASSERT_TRUE(HasMemo(*table, 4));
  SetBytes(*table, 4, b, "small again");
  std::vector<uint8_t> entry = CommitEntry(file, *table);
  EXPECT_FALSE(HasMemo(*table, 4));
  Reloaded reloaded(file, kDescription, entry);
  EXPECT_EQ(GetText(reloaded.Table(), 4, b), "small again");
  EXPECT_FALSE(HasMemo(reloaded.Table(), 4));
}

TEST_F(StoredByteItems, a_column_of_empty_items_has_no_sizes_reference) {
  AddRows(2);
  std::vector<uint8_t> entry = CommitEntry(file, *table);
  // reserved 0, 2 rows; b: data size 0, memo map size 0; other: size 0.
  EXPECT_EQ(entry, (std::vector<uint8_t>{0x80, 0x82, 0x80, 0x80, 0x80}));
}

TEST_F(StoredByteItems, a_big_item_is_listed_in_the_memo_map_byte_for_byte) {
  AddRows(3);
  const std::string big = Pattern(10001, 3);
  SetBytes(*table, 1, b, big);
  SetBytes(*table, 2, b, "tail");
  std::vector<uint8_t> entry = CommitEntry(file, *table);
  // reserved 0, 3 rows; b: data 4 bytes at 10009, sizes 2 bytes at 10013, memo map 4 bytes at 10015;
  // other: size 0. The memo column was placed first, at 8.
  EXPECT_EQ(entry, (std::vector<uint8_t>{0x80, 0x83, 0x84, 0x4E, 0x99, 0x82, 0x4E, 0x9D, 0x84, 0x4E, 0x9F,
                                         0x80}));
  const std::vector<uint8_t>& bytes = file.File();
  ASSERT_EQ(bytes.size(), 10019u);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 10009), big);
  EXPECT_EQ(std::string(bytes.begin() + 10009, bytes.begin() + 10013), "tail");
  // Sizes 0, 0 and 4 at width 4, saved in the 2 bytes from which 3 rows give width 4 back.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10013, bytes.begin() + 10015), (std::vector<uint8_t>{0x00, 0x04}));
  // One row skipped before row 1, then its column: 10001 bytes at 8.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10015, bytes.end()),
            (std::vector<uint8_t>{0x81, 0x4E, 0x91, 0x88}));
}

TEST_F(StoredByteItems, an_item_column_of_a_clean_file_is_attached_in_place) {
  AddRows(3);
  SetBytes(*table, 0, b, "abc");
  SetBytes(*table, 1, b, "defgh");
  std::vector<uint8_t> entry = CommitEntry(file, *table);
  Reloaded reloaded(file, kDescription, entry);
  Handler& column = reloaded.Table().HandlerAt(0);
  lodex::Column* data = column.ItemColumn(0, false);
  const int64_t readBefore = file.BytesRead();
  lodex::Column* item = column.ItemColumn(1, true);
  EXPECT_EQ(file.BytesRead(), readBefore);
  EXPECT_EQ(item->Position(), data->Position() + 3);
  EXPECT_EQ(item->Size(), 5);
  EXPECT_FALSE(item->IsDirty());
  EXPECT_EQ(ColumnContent(*item), "defgh");

  SetBytes(reloaded.Table(), 0, b, "changed");  // the data column is dirty now: the next one is a copy
  lodex::Column* copied = column.ItemColumn(0, true);
  EXPECT_TRUE(copied->IsDirty());
  EXPECT_EQ(ColumnContent(*copied), "changed");
}

// A change of an item's length far from the data column's gap (more than 64 KB away), once 16 such
// were made in place since the commit, goes into a memo column of the row instead of moving the
// bytes between; at most 1024 at a time, then they all go back in row order, as they do at a
// digest or a commit. Random sets far and near, insertions and removals must read as a list does,
// digest as the same items written in order, and come back from the file in the data column.
TEST_F(StoredByteItems, sets_of_other_lengths_far_from_the_gap_read_and_commit_as_a_list) {
  constexpr int kRows = 4000;
  std::vector<std::string> model;
  for (int row = 0; row < kRows; ++row) Append(*table, b, model, Pattern(30, row));
  Reloaded first(file, kDescription, CommitEntry(file, *table));
  HandlerSequence& again = first.Table();
  const lodex::Column* data = again.HandlerAt(0).ItemColumn(0, false);

  // The first change opens the gap; sixteen far ones follow in place, the gap going back and
  // forth; the seventeenth goes aside.
  for (int k = 0; k < 17; ++k) {
    const int row = k % 2 == 0 ? 100 + k : 3900 - k;
    SetBytes(again, row, b, model[row] = Pattern(5, k));
  }
  const int32_t inPlace = data->Size();
  SetBytes(again, 3950, b, model[3950] = Pattern(70, 2));
  EXPECT_EQ(inPlace, kRows * 30 - 17 * 25);
  EXPECT_EQ(data->Size(), inPlace) << "the far change went aside";

  std::mt19937 random(11);
  for (int step = 0; step < 2400; ++step) {
    const int row = static_cast<int>(random() % model.size());
    switch (random() % 10) {
      case 0: {
        OneRow empty;
        again.InsertRows(row, empty.AsCursor(), 1);
        model.insert(model.begin() + row, "");
        break;
      }
      case 1:
        again.RemoveRows(row, 1);
        model.erase(model.begin() + row);
        break;
      default:
        model[row] = Pattern(static_cast<int>(random() % 61), step);
        SetBytes(again, row, b, model[row]);
        break;
    }
    const int probe = static_cast<int>(random() % model.size());
    ASSERT_EQ(GetText(again, probe, b), model[probe]) << "step " << step << ", row " << probe;
  }
  for (size_t row = 0; row < model.size(); ++row) ASSERT_EQ(GetText(again, static_cast<int>(row), b), model[row]);

  SequenceRef<HandlerSequence> inOrder = NewTable();
  for (const std::string& item : model) {
    OneRow empty;
    inOrder->InsertRows(inOrder->RowCount(), empty.AsCursor(), 1);
    SetBytes(*inOrder, inOrder->RowCount() - 1, b, item);
  }
  Hash64 digest;
  Hash64 expected;
  again.HandlerAt(0).AddToDigest(digest, again.RowCount());
  inOrder->HandlerAt(inOrder->FindOrAddProperty(b)).AddToDigest(expected, inOrder->RowCount());
  EXPECT_EQ(digest.Result(), expected.Result());

  Reloaded second(file, kDescription, CommitEntry(file, again));
  ASSERT_EQ(second.Table().RowCount(), static_cast<int>(model.size()));
  for (size_t row = 0; row < model.size(); ++row) {
    ASSERT_EQ(GetText(second.Table(), static_cast<int>(row), b), model[row]) << "row " << row;
    ASSERT_FALSE(HasMemo(second.Table(), static_cast<int>(row))) << "row " << row;
  }
}

// A memo column handed out for a row whose item was set aside stays the row's own when the items
// set aside go back: the caller may write through it until the commit.
TEST_F(StoredByteItems, a_column_handed_out_for_an_item_set_aside_stays_the_rows_own) {
  constexpr int kRows = 6000;
  std::vector<std::string> model;
  for (int row = 0; row < kRows; ++row) Append(*table, b, model, Pattern(30, row));
  Reloaded first(file, kDescription, CommitEntry(file, *table));
  HandlerSequence& again = first.Table();
  // Past the change that opens the gap and sixteen far ones made in place, far changes go aside,
  // row 2500's among them.
  SetBytes(again, 0, b, model[0] = "near the start");
  for (int k = 1; k <= 17; ++k) {
    const int row = k % 2 == 0 ? 1 + k : kRows - 1 - k;
    SetBytes(again, row, b, model[row] = Pattern(4, k));
  }
  SetBytes(again, 2500, b, model[2500] = "far from the gap");
  lodex::Column* own = again.HandlerAt(0).ItemColumn(2500, true);
  // Enough far sets, between the first and the last 1500 rows, to send every item set aside back.
  for (int k = 0; k < 3000; ++k) {
    const int row = k % 2 == 0 ? 1 + k / 2 : kRows - 1 - k / 2;
    SetBytes(again, row, b, model[row] = Pattern(k % 7, k));
  }
  EXPECT_EQ(again.HandlerAt(0).ItemColumn(2500, false), own);
  own->InsertBytes(own->Size(), 1);
  own->WriteRange(own->Size() - 1, Bytes("!", 1, false));
  model[2500] += "!";
  Reloaded second(file, kDescription, CommitEntry(file, again));
  for (int row = 0; row < kRows; ++row) ASSERT_EQ(GetText(second.Table(), row, b), model[row]) << "row " << row;
}

// Offsets built block by block as rows are used, against offsets built whole: two reloads of the
// same committed table, one read through in row order first (every block built before any change,
// as opening did before), the other left as opened. Each case applies its steps to both and to a
// list of the items; the items read back, the committed files and the column digests must agree.
struct OffsetStep {
  // kAppendColumns appends `length` rows column by column (Sequence::AppendColumns), of items of
  // several lengths.
  // kReadAll reads every row in row order; kDrop lets the opened side's text and bytes columns
  // drop their built offsets.
  enum Kind { kRead, kReadAll, kSet, kInsert, kRemove, kAppend, kAppendColumns, kCommit, kDrop } kind;
  int row = 0;     // negative: counted from the end, -1 being the last row
  int length = 0;  // of the new item; for kRemove and kAppendColumns the number of rows
};

struct LazyOffsetCase {
  const char* name;
  std::vector<OffsetStep> steps;
};

void PrintTo(const LazyOffsetCase& c, std::ostream* out) { *out << c.name; }

// The committed table: 1000 rows (four blocks of offsets) of texts and byte strings of 0 to 28
// bytes, and, by layout, one item of 300 bytes (sizes of 16 bits, stored in the other byte order)
// or one of 12,000 bytes (in a column of its own).
enum class OffsetLayout { kNarrow, kWideSwapped, kWithMemo };

using LazyOffsetParam = std::tuple<LazyOffsetCase, OffsetLayout>;

class LazyOffsets : public ::testing::TestWithParam<LazyOffsetParam> {
 protected:
  struct Side {
    Side(const std::vector<uint8_t>& bytes, bool swapped, const std::vector<uint8_t>& entry) : file(bytes) {
      file.SetSwapped(swapped);
      Reload(entry);
    }
    void Reload(const std::vector<uint8_t>& entry) {
      reloaded.reset();
      reloaded = std::make_unique<Reloaded>(file, kDescription, entry);
    }
    HandlerSequence& Table() { return reloaded->Table(); }
    MemoryFileStrategy file;
    std::unique_ptr<Reloaded> reloaded;
  };

  static std::string Text(int length, int seed) {
    return std::string(static_cast<size_t>(length), static_cast<char>('a' + seed % 26));
  }

  // Writes row `row` of both columns on every side and in the model.
  void Write(int row, int length) {
    model[row] = {Text(length, row + length), Pattern(length, row + length)};
    for (Side* side : {lazy.get(), eager.get()}) {
      SetText(side->Table(), row, s, model[row].first);
      SetBytes(side->Table(), row, b, model[row].second);
    }
  }
  void ExpectRow(Side& side, int row) {
    ASSERT_EQ(GetText(side.Table(), row, s), model[row].first) << "row " << row;
    // As a reader by column takes the text, where it lies.
    Bytes scratch;
    ASSERT_EQ(ColumnReader(side.Table(), s.Id()).ReadText(row, scratch), model[row].first) << "row " << row;
    ASSERT_EQ(GetText(side.Table(), row, b), model[row].second) << "row " << row;
  }
  void ReadEverything(Side& side) {
    for (int row = 0; row < side.Table().RowCount(); ++row) ExpectRow(side, row);
  }
  int RowOf(int row) const { return row < 0 ? static_cast<int>(model.size()) + row : row; }
  void Apply(const OffsetStep& step) {
    const int row = RowOf(step.row);
    OneRow empty;
    switch (step.kind) {
      case OffsetStep::kRead:
        ExpectRow(*lazy, row);
        break;
      case OffsetStep::kReadAll:
        ReadEverything(*lazy);
        break;
      case OffsetStep::kDrop:
        lazy->Table().DropRebuildableAll();
        break;
      case OffsetStep::kSet:
        Write(row, step.length);
        break;
      case OffsetStep::kAppend:
      case OffsetStep::kInsert: {
        const int at = step.kind == OffsetStep::kAppend ? static_cast<int>(model.size()) : row;
        model.insert(model.begin() + at, {"", ""});
        for (Side* side : {lazy.get(), eager.get()}) side->Table().InsertRows(at, empty.AsCursor(), 1);
        Write(at, step.length);
        break;
      }
      case OffsetStep::kAppendColumns:
        AppendColumns(step.length);
        break;
      case OffsetStep::kRemove:
        model.erase(model.begin() + row, model.begin() + row + step.length);
        for (Side* side : {lazy.get(), eager.get()}) side->Table().RemoveRows(row, step.length);
        break;
      case OffsetStep::kCommit:
        for (Side* side : {lazy.get(), eager.get()}) side->Reload(CommitEntry(side->file, side->Table()));
        ReadEverything(*eager);
        break;
    }
  }
  void AppendColumns(int count) {
    const int first = static_cast<int>(model.size());
    std::vector<std::string> texts;
    for (int k = 0; k < count; ++k) {
      const int length = (first + k) % 29;
      model.push_back({Text(length, first + k), Pattern(length, first + k)});
      // A text item holds its terminator; the empty text is the default, no bytes.
      texts.push_back(length == 0 ? std::string() : model.back().first + '\0');
    }
    std::vector<Bytes> textItems, byteItems;
    for (int k = 0; k < count; ++k) {
      const std::string& text = texts[static_cast<size_t>(k)];
      const std::string& bytes = model[static_cast<size_t>(first + k)].second;
      textItems.emplace_back(text.data(), static_cast<int32_t>(text.size()), false);
      byteItems.emplace_back(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    }
    const ColumnValues columns[] = {{s, textItems.data()}, {b, byteItems.data()}};
    for (Side* side : {lazy.get(), eager.get()}) ASSERT_TRUE(side->Table().AppendColumns(count, columns, 2));
  }
  uint64_t Digest(Side& side, const Property& prop) {
    Hash64 hash;
    HandlerSequence& table = side.Table();
    table.HandlerAt(table.FindOrAddProperty(prop)).AddToDigest(hash, table.RowCount());
    return hash.Result();
  }

  static constexpr const char* kDescription = "t[s:S,b:B]";
  static constexpr int kRows = 1000;
  Property s{'S', "s"};
  Property b{'B', "b"};
  std::vector<std::pair<std::string, std::string>> model;
  std::unique_ptr<Side> lazy;
  std::unique_ptr<Side> eager;
};

TEST_P(LazyOffsets, read_change_and_commit_as_offsets_built_whole) {
  const auto& [c, layout] = GetParam();
  MemoryFileStrategy file;
  file.SetSwapped(layout == OffsetLayout::kWideSwapped);
  SequenceRef<HandlerSequence> root(
      HandlerSequence::CreateRoot(std::make_unique<Persist>(file, StorageMode::kReadOnly)));
  ASSERT_TRUE(root->SetStructure(kDescription));
  SequenceRef<HandlerSequence> table(HandlerSequence::CreateSubview(*root, 0));
  OneRow empty;
  table->InsertRows(0, empty.AsCursor(), kRows);
  model.resize(kRows);
  for (int row = 0; row < kRows; ++row) {
    int length = row % 23 == 0 ? 0 : row * 7 % 29;
    if (row == 100 && layout == OffsetLayout::kWideSwapped) length = 300;
    if (row == 700 && layout == OffsetLayout::kWithMemo) length = 12000;
    model[row] = {Text(length, row + length), Pattern(length, row + length)};
    SetText(*table, row, s, model[row].first);
    SetBytes(*table, row, b, model[row].second);
  }
  const std::vector<uint8_t> entry = CommitEntry(file, *table);
  lazy = std::make_unique<Side>(file.File(), file.IsSwapped(), entry);
  eager = std::make_unique<Side>(file.File(), file.IsSwapped(), entry);
  ReadEverything(*eager);

  for (const OffsetStep& step : c.steps) {
    ASSERT_NO_FATAL_FAILURE(Apply(step));
  }
  for (int row = static_cast<int>(model.size()) - 1; row >= 0; --row) ASSERT_NO_FATAL_FAILURE(ExpectRow(*lazy, row));
  EXPECT_EQ(Digest(*lazy, s), Digest(*eager, s));
  EXPECT_EQ(Digest(*lazy, b), Digest(*eager, b));
  // A commit made before the digest, while blocks may still be unbuilt, writes the same file.
  lazy->Reload(entry);
  eager->Reload(entry);
  model.clear();
  for (int row = 0; row < kRows; ++row) {
    model.push_back({GetText(eager->Table(), row, s), GetText(eager->Table(), row, b)});
  }
  for (const OffsetStep& step : c.steps) ASSERT_NO_FATAL_FAILURE(Apply(step));
  const std::vector<uint8_t> lazyEntry = CommitEntry(lazy->file, lazy->Table());
  EXPECT_EQ(lazyEntry, CommitEntry(eager->file, eager->Table()));
  EXPECT_EQ(lazy->file.File(), eager->file.File());
  lazy->Reload(lazyEntry);
  ReadEverything(*lazy);
  EXPECT_FALSE(lazy->file.IsDamaged());
}

using Step = OffsetStep;

const LazyOffsetCase kLazyOffsetCases[] = {
    {"reads_of_untouched_blocks_in_any_order",
     {{Step::kRead, -1}, {Step::kRead, 0}, {Step::kRead, 500}, {Step::kRead, 255}, {Step::kRead, 256},
      {Step::kRead, 767}, {Step::kRead, 768}, {Step::kRead, 100}, {Step::kRead, 700}}},
    {"appends_after_opening",
     {{Step::kAppend, 0, 12}, {Step::kAppend, 0, 0}, {Step::kAppend, 0, 5}, {Step::kRead, -4}, {Step::kRead, 0}}},
    {"longer_shorter_and_empty_sets_in_untouched_blocks",
     {{Step::kSet, 600, 40}, {Step::kRead, -1}, {Step::kRead, 599}, {Step::kSet, 300, 0}, {Step::kRead, 301},
      {Step::kSet, 900, 1}, {Step::kRead, 450}, {Step::kSet, 10, 28}, {Step::kRead, 899}}},
    {"sets_at_the_edges_of_blocks",
     {{Step::kSet, 255, 30}, {Step::kSet, 256, 0}, {Step::kSet, 511, 3}, {Step::kSet, 512, 27}, {Step::kRead, 767},
      {Step::kSet, -1, 9}}},
    {"sets_far_apart_leave_unbuilt_blocks_between",
     {{Step::kSet, 5, 30}, {Step::kSet, -5, 2}, {Step::kRead, 400}, {Step::kSet, 520, 100}, {Step::kRead, 300},
      {Step::kRead, 700}}},
    {"an_insert_in_the_middle",
     {{Step::kRead, 0}, {Step::kInsert, 400, 7}, {Step::kRead, 399}, {Step::kRead, 200}, {Step::kAppend, 0, 3}}},
    {"removals_in_the_middle_and_at_the_end",
     {{Step::kRemove, 700, 5}, {Step::kRead, 100}, {Step::kRemove, -1, 1}, {Step::kAppend, 0, 6},
      {Step::kRemove, 300, 1}, {Step::kRead, 299}}},
    {"rows_appended_column_by_column_after_opening",
     {{Step::kAppendColumns, 0, 40}, {Step::kRead, -1}, {Step::kRead, 500}, {Step::kRemove, 990, 3},
      {Step::kAppendColumns, 0, 300}, {Step::kRead, 1000}, {Step::kCommit}, {Step::kAppendColumns, 0, 2}}},
    {"the_last_row_removed_then_appended",
     {{Step::kRemove, -1, 1}, {Step::kAppend, 0, 4}, {Step::kRead, -2}}},
    {"reads_in_row_order_around_changes",
     {{Step::kReadAll}, {Step::kSet, 600, 40}, {Step::kReadAll}, {Step::kDrop}, {Step::kAppendColumns, 0, 300},
      {Step::kReadAll}, {Step::kSet, 1, 0}, {Step::kRead, -1}}},
    {"offsets_dropped_after_reads_then_read_and_changed",
     {{Step::kRead, 500}, {Step::kRead, -1}, {Step::kDrop}, {Step::kReadAll}, {Step::kRead, 300}, {Step::kSet, 700, 3},
      {Step::kDrop}, {Step::kReadAll}, {Step::kInsert, 100, 5}, {Step::kRemove, 900, 2}, {Step::kReadAll}}},
    {"commit_and_reopen_between_changes",
     {{Step::kSet, 10, 50}, {Step::kAppend, 0, 8}, {Step::kCommit}, {Step::kRead, -1}, {Step::kSet, 620, 1},
      {Step::kCommit}, {Step::kAppend, 0, 11}, {Step::kRead, 330}, {Step::kSet, -3, 0}}},
};

std::string LazyOffsetName(const ::testing::TestParamInfo<LazyOffsetParam>& info) {
  static const char* const kLayouts[] = {"narrow", "wide_swapped", "with_memo"};
  return std::string(std::get<0>(info.param).name) + "_" + kLayouts[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Cases, LazyOffsets,
                         ::testing::Combine(::testing::ValuesIn(kLazyOffsetCases),
                                            ::testing::Values(OffsetLayout::kNarrow, OffsetLayout::kWideSwapped,
                                                              OffsetLayout::kWithMemo)),
                         LazyOffsetName);

// What a stored column holds in memory of its item starts as an import or an export goes: batches
// appended and committed keep the block of the end once dropped; a pass over every row in order
// builds no block; a column changed since its commit keeps what it built until the next one.
TEST_F(StoredByteItems, committed_batches_and_reads_in_row_order_hold_one_block_of_offsets) {
  std::vector<std::string> model;
  auto& column = static_cast<BytesHandler&>(table->HandlerAt(table->FindOrAddProperty(b)));
  const auto appendBatch = [&](int count) {
    std::vector<Bytes> items;
    const size_t first = model.size();
    for (int k = 0; k < count; ++k) model.push_back(Pattern(static_cast<int>((first + k) % 37), static_cast<int>(first) + k));
    for (size_t row = first; row < model.size(); ++row) {
      items.emplace_back(model[row].data(), static_cast<int32_t>(model[row].size()), false);
    }
    const ColumnValues values[] = {{b, items.data()}};
    ASSERT_TRUE(table->AppendColumns(count, values, 1));
  };
  const auto readInOrder = [&](HandlerSequence& seq) {
    for (int row = 0; row < seq.RowCount(); ++row) ASSERT_EQ(GetText(seq, row, b), model[row]) << "row " << row;
  };
  // 3000 rows, then 700 more: 12 blocks, then 15.
  ASSERT_NO_FATAL_FAILURE(appendBatch(3000));
  CommitEntry(file, *table);
  EXPECT_EQ(column.BuiltBlocks(), 12u);
  table->DropRebuildableAll();
  EXPECT_EQ(column.BuiltBlocks(), 1u);
  ASSERT_NO_FATAL_FAILURE(appendBatch(700));
  EXPECT_EQ(column.BuiltBlocks(), 4u);
  const std::vector<uint8_t> entry = CommitEntry(file, *table);
  table->DropRebuildableAll();
  EXPECT_EQ(column.BuiltBlocks(), 1u);
  ASSERT_NO_FATAL_FAILURE(readInOrder(*table));
  EXPECT_EQ(column.BuiltBlocks(), 1u);

  Reloaded opened(file, kDescription, entry);
  auto& stored = static_cast<BytesHandler&>(opened.Table().HandlerAt(0));
  EXPECT_EQ(stored.BuiltBlocks(), 0u);
  ASSERT_NO_FATAL_FAILURE(readInOrder(opened.Table()));
  EXPECT_EQ(stored.BuiltBlocks(), 0u);
  // A read out of order builds; a change keeps what is built until it is committed.
  EXPECT_EQ(GetText(opened.Table(), 2000, b), model[2000]);
  EXPECT_GT(stored.BuiltBlocks(), 0u);
  model[5] = "longer than it was";
  SetBytes(opened.Table(), 5, b, model[5]);
  const size_t built = stored.BuiltBlocks();
  opened.Table().DropRebuildableAll();
  EXPECT_EQ(stored.BuiltBlocks(), built);
  ASSERT_NO_FATAL_FAILURE(readInOrder(opened.Table()));
  Reloaded again(file, kDescription, CommitEntry(file, opened.Table()));
  ASSERT_NO_FATAL_FAILURE(readInOrder(again.Table()));
  EXPECT_FALSE(file.IsDamaged());
}

// Opening and appending read the stored sizes of the blocks they use and no others: a damaged
// size in the middle of the column is found only once its block, or the meeting of the blocks
// built from either end, is reached; then it is cut, so no item is negative or leaves the data.
TEST_F(StoredByteItems, a_damaged_size_is_found_when_its_block_is_used) {
  constexpr int kRows = kEqualItems;
  constexpr int32_t kSizes = kEqualItemsSizes;
  const std::string item = Pattern(20, 1);
  const std::vector<uint8_t> entry = CommitEqualItems(item);
  const struct {
    const char* name;
    uint8_t size;
    bool downward;  // rows read from the last one, so that blocks are built from the end
  } cases[] = {{"a negative size", 0x90, false},
               {"a size that overlaps the next item", 0x7F, false},
               {"a negative size, read from the end", 0x90, true},
               {"a size that overlaps the next item, read from the end", 0x7F, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = file.File();
    bytes[kSizes + 700] = c.size;
    MemoryFileStrategy crafted(bytes);
    Reloaded reloaded(crafted, kDescription, entry);
    HandlerSequence& again = reloaded.Table();
    std::vector<std::string> appended;
    Append(again, b, appended, "appended");
    EXPECT_EQ(GetText(again, kRows, b), "appended");
    EXPECT_EQ(GetText(again, kRows - 1, b), item);
    EXPECT_EQ(GetText(again, 0, b), item);
    EXPECT_FALSE(crafted.IsDamaged());
    int64_t total = 0;
    for (int k = 0; k <= kRows; ++k) {
      const int row = c.downward ? kRows - k : k;
      const int size = again.HandlerAt(0).ItemSize(row);
      ASSERT_GE(size, 0) << "row " << row;
      total += size;
    }
    EXPECT_TRUE(crafted.IsDamaged());
    EXPECT_EQ(total, kRows * 20 + 8);
  }
}

}  // namespace
}  // namespace lodex
