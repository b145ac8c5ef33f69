#include "engine/table/subview_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_file_strategy.h"
#include "stored_table_support.h"

namespace lodex {
namespace {

using testing_support::CommitEntry;
using testing_support::GetInt;
using testing_support::GetSubview;
using testing_support::MemoryFileStrategy;
using testing_support::NewTable;
using testing_support::OneRow;
using testing_support::Reference;
using testing_support::Reloaded;
using testing_support::SetInt;

// A stored table "t" with an integer column and a subview column "sub[x:I]".
class Subviews : public ::testing::Test {
 protected:
  Subviews() : root(HandlerSequence::CreateRoot(std::make_unique<Persist>(file, StorageMode::kReadOnly))) {
    EXPECT_TRUE(root->SetStructure(kDescription));
    table = SequenceRef<HandlerSequence>(HandlerSequence::CreateSubview(*root, 0));
  }
  void AddRows(Sequence& seq, int count) {
    OneRow row;
    seq.InsertRows(seq.RowCount(), row.AsCursor(), count);
  }
  void AddRowsAt(Sequence& seq, int at) {
    OneRow row;
    seq.InsertRows(at, row.AsCursor(), 1);
  }
  SubviewHandler& Column() { return static_cast<SubviewHandler&>(table->HandlerAt(1)); }

  static constexpr const char* kDescription = "t[n:I,sub[x:I]]";
  Property n{'I', "n"};
  Property sub{'V', "sub"};
  Property x{'I', "x"};
  MemoryFileStrategy file;
  SequenceRef<HandlerSequence> root;
  SequenceRef<HandlerSequence> table;
};

TEST_F(Subviews, setting_a_cell_to_a_view_copies_its_rows) {
  AddRows(*table, 2);
  auto source = NewTable();
  AddRows(*source, 3);
  for (int i = 0; i < 3; ++i) SetInt(*source, i, x, 10 * i);
  table->SetValue(1, sub, Reference(source.get()));

  Sequence* stored = GetSubview(*table, 1, sub);
  ASSERT_NE(stored, source.get());
  ASSERT_EQ(stored->RowCount(), 3);
  EXPECT_EQ(Column().ItemSize(1), 3);
  SetInt(*source, 1, x, 99);
  source->RemoveRows(0, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetInt(*stored, i, x), 10 * i);

  table->SetValue(1, sub, Reference(stored));  // its own subview: nothing happens
  EXPECT_EQ(GetSubview(*table, 1, sub), stored);
  table->SetValue(1, sub, Bytes());  // the default: no subview
  EXPECT_FALSE(Column().HasSubview(1));
  EXPECT_EQ(Column().ItemSize(1), 0);
}

TEST_F(Subviews, a_subview_can_be_replaced_by_a_copy_of_its_own_nested_rows) {
  // In a recursive structure a row's subview may be set from a view inside that same subview.
  EXPECT_TRUE(root->SetStructure("tree[v:I,kids[^]]"));
  SequenceRef<HandlerSequence> tree(HandlerSequence::CreateSubview(*root, 0));
  Property kids('V', "kids");
  Property v('I', "v");
  AddRows(*tree, 1);
  Sequence* child = GetSubview(*tree, 0, kids);
  AddRows(*child, 1);
  Sequence* grandchild = GetSubview(*child, 0, kids);
  AddRows(*grandchild, 2);
  SetInt(*grandchild, 1, v, 7);
  tree->SetValue(0, kids, Reference(grandchild));
  Sequence* replaced = GetSubview(*tree, 0, kids);
  ASSERT_EQ(replaced->RowCount(), 2);
  EXPECT_EQ(GetInt(*replaced, 1, v), 7);
}

// A row copied into a table inside its own subview: the copy reaches the table it is being made in,
// so it must be taken from the rows as they were, or it never ends.
class CopyIntoOwnSubview : public Subviews {
 protected:
  CopyIntoOwnSubview() {
    AddRows(*table, 1);
    SetInt(*table, 0, n, 5);
    inner = GetSubview(*table, 0, sub);
    AddRows(*inner, 1);
    SetInt(*inner, 0, x, 3);
  }
  // Checks the row of `inner` that received table row 0: n and a nested copy of inner's one row.
  void ExpectCopiedRow(int row) {
    EXPECT_EQ(GetInt(*inner, row, n), 5);
    Sequence* nested = GetSubview(*inner, row, sub);
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(nested, inner);
    ASSERT_EQ(nested->RowCount(), 1);
    EXPECT_EQ(GetInt(*nested, 0, x), 3);
    EXPECT_EQ(GetSubview(*table, 0, sub), inner);
  }

  Sequence* inner = nullptr;
};

TEST_F(CopyIntoOwnSubview, set_row_copies_the_row_as_it_was) {
  ASSERT_TRUE(inner->SetRow(0, Cursor{table.get(), 0}));
  ASSERT_EQ(inner->RowCount(), 1);
  ExpectCopiedRow(0);
}

TEST_F(CopyIntoOwnSubview, inserted_rows_are_copies_of_the_row_as_it_was) {
  inner->InsertRows(0, Cursor{table.get(), 0}, 2);
  ASSERT_EQ(inner->RowCount(), 3);
  ExpectCopiedRow(0);
  ExpectCopiedRow(1);
  EXPECT_EQ(GetInt(*inner, 2, x), 3);
}

TEST_F(CopyIntoOwnSubview, a_cell_set_to_a_view_holding_its_table_gets_that_view_as_it_was) {
  const Property copy('V', "copy");
  inner->SetValue(0, copy, Reference(table.get()));
  Sequence* copied = GetSubview(*inner, 0, copy);
  ASSERT_NE(copied, nullptr);
  ASSERT_EQ(copied->RowCount(), 1);
  EXPECT_EQ(GetInt(*copied, 0, n), 5);
  Sequence* nested = GetSubview(*copied, 0, sub);
  ASSERT_EQ(nested->RowCount(), 1);
  EXPECT_EQ(GetInt(*nested, 0, x), 3);
  EXPECT_EQ(GetSubview(*nested, 0, copy)->RowCount(), 0);  // the cell was still empty
}

// A row copied from inside its own subview: writing the row replaces the subview the source lies
// in, so the copy must be taken from the source as it was, or the source goes while it is read.
// Levels: 0 the table, 1 the subview of its row 0, 2 the subview of that one's row 0.
struct NestedCopy {
  const char* name;
  int target;
  int source;
  int inserted;  // 0: SetRow of row 0, else InsertRows of that many rows before row 0
  const char* expected;
};

class CopyFromOwnSubview : public Subviews, public ::testing::WithParamInterface<NestedCopy> {
 protected:
  CopyFromOwnSubview() {
    EXPECT_TRUE(root->SetStructure("tree[v:I,kids[^]]"));
    levels[0] = SequenceRef<>(HandlerSequence::CreateSubview(*root, 0));
    for (int level = 0; level < 3; ++level) {
      if (level > 0) levels[level] = SequenceRef<>(GetSubview(*levels[level - 1], 0, kids));
      AddRows(*levels[level], 1);
      SetInt(*levels[level], 0, v, level + 1);
    }
  }
  // The values of `seq`'s rows with their nested rows: "2(3())" is one row v=2 holding one row
  // v=3 without kids.
  std::string Dump(Sequence& seq) {
    std::string text;
    for (int row = 0; row < seq.RowCount(); ++row) {
      text += std::to_string(GetInt(seq, row, v)) + "(" + Dump(*GetSubview(seq, row, kids)) + ")";
    }
    return text;
  }

  const Property v{'I', "v"};
  const Property kids{'V', "kids"};
  // Each level is held the way a script's cursor holds the view it points into.
  SequenceRef<> levels[3];
};

TEST_P(CopyFromOwnSubview, the_row_becomes_a_copy_of_the_source_as_it_was) {
  const NestedCopy& c = GetParam();
  Sequence& target = *levels[c.target];
  const Cursor source{levels[c.source].get(), 0};
  if (c.inserted == 0) {
    ASSERT_TRUE(target.SetRow(0, source));
  } else {
    ASSERT_TRUE(target.InsertRows(0, source, c.inserted));
  }
  EXPECT_EQ(Dump(*levels[0]), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFromOwnSubview,
    ::testing::Values(NestedCopy{"set_from_its_child", 0, 1, 0, "2(3())"},
                      NestedCopy{"set_from_its_grandchild", 0, 2, 0, "3()"},
                      NestedCopy{"set_a_nested_row_from_its_child", 1, 2, 0, "1(3())"},
                      NestedCopy{"insert_from_its_child", 0, 1, 2, "2(3())2(3())1(2(3()))"}),
    [](const ::testing::TestParamInfo<NestedCopy>& info) { return std::string(info.param.name); });

TEST_F(Subviews, rows_without_subviews_commit_as_two_zero_varints_each) {
  AddRows(*table, 3);
  GetSubview(*table, 1, sub);  // made on first read, still empty
  std::vector<uint8_t> entry = CommitEntry(file, *table);
  Reloaded reloaded(file, kDescription, entry);
  EXPECT_FALSE(Column().HasSubview(1));  // the empty subview was dropped at commit
  auto& loaded = static_cast<SubviewHandler&>(reloaded.Table().HandlerAt(1));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(loaded.HasSubview(i));
  // reserved 0, 3 rows, n: no bytes (all zero); sub: 6 bytes at the position that follows.
  ASSERT_GE(entry.size(), 5u);
  EXPECT_EQ(entry[3], 0x86);
  int32_t position = 0;
  for (size_t i = 4; i < entry.size(); ++i) position = position * 128 + (entry[i] & 0x7F);
  const auto& bytes = file.File();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + position, bytes.begin() + position + 6),
            (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
}

TEST_F(Subviews, nested_rows_survive_a_commit_and_load_lazily) {
  AddRows(*table, 3);
  SetInt(*table, 2, n, 5);
  Sequence* inner = GetSubview(*table, 2, sub);
  AddRows(*inner, 2);
  SetInt(*inner, 0, x, -1);
  SetInt(*inner, 1, x, 300);
  std::vector<uint8_t> entry = CommitEntry(file, *table);
  EXPECT_TRUE(Column().HasSubview(2));

  Reloaded reloaded(file, kDescription, entry);
  HandlerSequence& again = reloaded.Table();
  EXPECT_EQ(GetInt(again, 2, n), 5);
  auto& loaded = static_cast<SubviewHandler&>(again.HandlerAt(1));
  EXPECT_FALSE(loaded.HasSubview(0));
  ASSERT_TRUE(loaded.HasSubview(2));
  HandlerSequence* nested = loaded.SubviewAt(2);
  EXPECT_EQ(nested->Parent(), &again);
  EXPECT_EQ(nested->Describe(), std::string("x:I"));
  ASSERT_EQ(nested->RowCount(), 2);
  EXPECT_EQ(GetInt(*nested, 0, x), -1);
  EXPECT_EQ(GetInt(*nested, 1, x), 300);
}

// Rows 0, 1 and 3 hold subviews of one row each whose x is 10, 11 and 13; committed, then reloaded.
class SubviewsReadInOrder : public Subviews {
 protected:
  SubviewsReadInOrder() {
    AddRows(*table, 4);
    for (int row : {0, 1, 3}) {
      Sequence* inner = GetSubview(*table, row, sub);
      AddRows(*inner, 1);
      SetInt(*inner, 0, x, 10 + row);
    }
    entry = CommitEntry(file, *table);
  }
  static int FirstX(SubviewHandler& column, int row) {
    HandlerSequence* inner = column.SubviewAt(row);
    return inner == nullptr || inner->RowCount() == 0 ? -1 : GetInt(*inner, 0, Property('I', "x"));
  }
  std::vector<uint8_t> entry;
};

TEST_F(SubviewsReadInOrder, a_row_read_builds_the_subviews_up_to_it_only) {
  Reloaded reloaded(file, kDescription, entry);
  auto& loaded = static_cast<SubviewHandler&>(reloaded.Table().HandlerAt(1));
  EXPECT_EQ(FirstX(loaded, 1), 11);
  HandlerSequence* first = loaded.LoadedSubviewAt(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(loaded.LoadedSubviewAt(3), nullptr);  // behind the row read: not built yet

  EXPECT_EQ(FirstX(loaded, 3), 13);
  EXPECT_FALSE(loaded.HasSubview(2));
  EXPECT_EQ(loaded.SubviewAt(0), first);  // rows read before are not built again
  EXPECT_EQ(FirstX(loaded, 0), 10);
}

// Each change made after only the first row was read: every row keeps its own subview.
TEST_F(SubviewsReadInOrder, changes_after_a_partial_read_keep_every_row_its_subview) {
  struct Case {
    const char* change;
    std::vector<int> expected;  // the first x of each row's subview afterwards, -1 for none
  };
  const Case cases[] = {
      {"insert at 1", {10, -1, 11, -1, 13}},
      {"remove row 2", {10, 11, 13}},
      {"move row 3 to 0", {13, 10, 11, -1}},
      {"copy row 3 into row 2", {10, 11, 13, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Reloaded reloaded(file, kDescription, entry);
    HandlerSequence& again = reloaded.Table();
    auto& loaded = static_cast<SubviewHandler&>(again.HandlerAt(1));
    ASSERT_EQ(FirstX(loaded, 0), 10);
    const std::string change = c.change;
    if (change == "insert at 1") {
      AddRowsAt(again, 1);
    } else if (change == "remove row 2") {
      again.RemoveRows(2, 1);
    } else if (change == "move row 3 to 0") {
      loaded.MoveItem(3, 0);
    } else {
      again.SetValue(2, sub, Reference(loaded.SubviewAt(3)));
    }
    std::vector<uint8_t> changed = CommitEntry(file, again);
    Reloaded after(file, kDescription, changed);
    auto& column = static_cast<SubviewHandler&>(after.Table().HandlerAt(1));
    std::vector<int> firsts;
    for (int row = 0; row < after.Table().RowCount(); ++row) firsts.push_back(FirstX(column, row));
    EXPECT_EQ(firsts, c.expected);
  }
}

TEST_F(Subviews, restructuring_a_loaded_table_reads_its_subviews_in_their_stored_layout_first) {
  EXPECT_TRUE(root->SetStructure("t[n:I,sub[x:I,y:S]]"));
  table = SequenceRef<HandlerSequence>(HandlerSequence::CreateSubview(*root, 0));
  AddRows(*table, 1);
  Sequence* inner = GetSubview(*table, 0, sub);
  AddRows(*inner, 1);
  SetInt(*inner, 0, x, 21);
  testing_support::SetText(*inner, 0, Property('S', "y"), "why");
  std::vector<uint8_t> entry = CommitEntry(file, *table);

  auto reordered = Field::Parse("[t[n:I,sub[y:S,x:I]]]");  // outlives the table that uses it
  Reloaded reloaded(file, "t[n:I,sub[x:I,y:S]]", entry);
  reloaded.Table().Restructure(reordered->Column(0), false);  // before any subview was touched
  Sequence* loaded = GetSubview(reloaded.Table(), 0, sub);
  EXPECT_EQ(loaded->Describe(), std::string("y:S,x:I"));
  EXPECT_EQ(GetInt(*loaded, 0, x), 21);
  EXPECT_EQ(testing_support::GetText(*loaded, 0, Property('S', "y")), "why");
}

TEST_F(Subviews, moving_a_row_moves_its_subview) {
  AddRows(*table, 3);
  Sequence* first = GetSubview(*table, 0, sub);
  AddRows(*first, 1);
  SetInt(*first, 0, x, 11);
  table->MoveRow(0, 3);
  EXPECT_EQ(GetSubview(*table, 2, sub), first);
  EXPECT_EQ(GetInt(*first, 0, x), 11);
  EXPECT_EQ(Column().ItemSize(0), 0);
}

TEST_F(Subviews, inserting_rows_of_the_same_table_gives_each_its_own_copy) {
  AddRows(*table, 1);
  Sequence* original = GetSubview(*table, 0, sub);
  AddRows(*original, 2);
  SetInt(*original, 1, x, 4);
  table->InsertRows(0, Cursor{table.get(), 0}, 2);
  ASSERT_EQ(table->RowCount(), 3);
  Sequence* a = GetSubview(*table, 0, sub);
  Sequence* b = GetSubview(*table, 1, sub);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetSubview(*table, 2, sub), original);
  EXPECT_EQ(GetInt(*a, 1, x), 4);
  EXPECT_EQ(GetInt(*b, 1, x), 4);
}

}  // namespace
}  // namespace lodex
