/*
 * Checks HandlerSequence, the table behind a storage's root row, its top-level views and their
 * subviews. GetAs and SetStructure redescribe the root, adding, replacing, removing or retyping
 * views while keeping existing data and undescribed columns. KeepsColumn, KeepsRows and KeepsRowOf
 * decide what a commit would write, and ViewNamed finds or adds views without regard to case.
 * Roots built with a Persist on a MemoryFileStrategy also cover persistent columns, DropColumns,
 * subviews released from their rows, and the automatic commit that runs when the root is released.
 */
#include "engine/table/handler_sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "engine/persist/persist.h"
#include "engine/db/row.h"
#include "engine/db/view.h"
#include "memory_file_strategy.h"
#include "stored_table_support.h"

namespace lodex {
namespace {

using testing_support::GetInt;
using testing_support::GetSubview;
using testing_support::GetText;
using testing_support::MemoryFileStrategy;
using testing_support::OneRow;
using testing_support::Reference;
using testing_support::SetBytes;
using testing_support::SetInt;
using testing_support::SetText;

std::string Describe(Sequence& seq) {
  return seq.Describe().value_or("<none>");
}

// Lists the column names in handler order, comma-separated, which shows both order and count.
std::string ColumnNames(Sequence& seq) {
  std::string names;
  for (int i = 0; i < seq.HandlerCount(); ++i) {
    if (i > 0) names += ',';
    names += seq.HandlerAt(i).PropertyOf().Name();
  }
  return names;
}

// A root in memory (no datafile), as the top of a storage.
class RootTest : public ::testing::Test {
 protected:
  // A null Persist gives a root held only in memory.
  SequenceRef<HandlerSequence> root{HandlerSequence::CreateRoot(nullptr)};
};

// The root always has one row, whose cells hold the top-level views.
TEST_F(RootTest, a_new_root_has_one_row_and_an_empty_description) {
  EXPECT_EQ(root->RowCount(), 1);
  EXPECT_TRUE(root->IsRoot());
  EXPECT_EQ(Describe(*root), "");
}

TEST_F(RootTest, redescribing_keeps_undescribed_columns_after_the_described_ones) {
  SequenceRef<> t = root->GetAs("t[size:I,name:S]");
  Property size('I', "size");
  Property name('S', "name");
  OneRow row;
  t->InsertRows(0, row.AsCursor(), 3);
  for (int i = 0; i < 3; ++i) {
    SetInt(*t, i, size, 100 + i);
    SetText(*t, i, name, "n" + std::to_string(i));
  }

  // Redescribing returns the same table; the described columns name and date come first, and the
  // undescribed size is kept after them.
  SequenceRef<> again = root->GetAs("t[name:S,date:I]");
  EXPECT_EQ(again.get(), t.get());
  EXPECT_EQ(ColumnNames(*t), "name,date,size");
  EXPECT_EQ(Describe(*t), "name:S,date:I");
  EXPECT_EQ(Describe(*root), "t[name:S,date:I]");
  Property date('I', "date");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The new date column reads 0 in old rows, while the earlier values stay with their columns.
    EXPECT_EQ(GetInt(*t, i, date), 0);
    EXPECT_EQ(GetInt(*t, i, size), 100 + i);
    EXPECT_EQ(GetText(*t, i, name), "n" + std::to_string(i));
  }
}

// What a commit keeps of a storage's tables: the described columns, and the rows of described
// tables. Every case names a table and a property and says whether each is kept.
TEST_F(RootTest, a_storage_table_keeps_only_its_described_columns_and_rows) {
  SequenceRef<> t = root->GetAs("t[size:I,sub[x:I]]");
  OneRow row;
  ASSERT_TRUE(t->InsertRows(0, row.AsCursor(), 1));
  // Writing to an undescribed property adds it as a column, which a commit would not keep.
  ASSERT_EQ(t->SetValue(0, Property('S', "extra"), Bytes()), WriteResult::kStored);  // an undescribed column
  Sequence* sub = GetSubview(*t, 0, Property('V', "sub"));
  ASSERT_NE(sub, nullptr);
  // ViewNamed with an undescribed name gives a table that keeps neither columns nor rows.
  SequenceRef<> named = root->ViewNamed("misspelled");
  // A table with no root has no description to check, so it keeps every column and its rows.
  SequenceRef<HandlerSequence> loose(new HandlerSequence());
  struct Case {
    const char* table;
    Sequence* sequence;
    Property property;
    bool keepsColumn;
    bool keepsRows;
  };
  // Name matching ignores case and type, so SIZE as text counts as the described size.
  const Case cases[] = {
      {"described table, described column", t.get(), Property('I', "size"), true, true},
      {"described table, same name in another type", t.get(), Property('S', "SIZE"), true, true},
      {"described table, column a write added", t.get(), Property('S', "extra"), false, true},
      {"described table, missing column", t.get(), Property('I', "age"), false, true},
      {"described subview, described column", sub, Property('I', "x"), true, true},
      {"described subview, missing column", sub, Property('I', "y"), false, true},
      {"view only asked for by name", named.get(), Property('I', "x"), false, false},
      {"root, a cell that is no view", root.get(), Property('S', "note"), false, true},
      {"free-standing table", loose.get(), Property('I', "anything"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.sequence->KeepsColumn(c.property), c.keepsColumn);
    EXPECT_EQ(c.sequence->KeepsRows(), c.keepsRows);
  }
}

// A copied row brings its subviews' rows along: their columns count as the row's own, except
// in an empty subview, which reads the same without its column.
TEST_F(RootTest, a_row_copy_is_kept_only_when_its_subviews_columns_are_described_too) {
  // A copied row is kept only if every column its subview rows use is described.
  SequenceRef<> t = root->GetAs("t[name:S,sub[x:I]]");
  const Property sub('V', "sub");
  struct Case {
    const char* source;
    const char* subviewColumn;  // null: the subview stays empty
    bool kept;
  };
  const Case cases[] = {
      {"subview rows in a described column", "x", true},
      {"subview rows in an undescribed column", "y", false},
      {"an empty subview", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    View source;
    source.AddProperty(Property('S', "name"));
    source.AddProperty(sub);
    ASSERT_TRUE(source.SetSize(1));
    if (c.subviewColumn != nullptr) {
      // The subview cell gives a View that can be given its own column and row.
      View rows = CellRef(source.RowAt(0).AsCursor(), sub).GetView();
      rows.AddProperty(Property('I', c.subviewColumn));
      ASSERT_TRUE(rows.SetSize(1));
    }
    // With y undescribed, the copied row would lose data, so it is not kept; an empty subview
    // loses nothing.
    EXPECT_EQ(t->KeepsRowOf(source.RowAt(0).AsCursor()), c.kept);
  }
}

TEST_F(RootTest, a_column_a_layout_change_dropped_is_no_longer_kept) {
  SequenceRef<> t = root->GetAs("t[size:I,name:S]");
  const Property size('I', "size");
  ASSERT_TRUE(t->KeepsColumn(size));
  // Redescribing t without size stops size from being kept.
  root->GetAs("t[name:S]");
  EXPECT_FALSE(t->KeepsColumn(size));
  EXPECT_TRUE(t->KeepsColumn(Property('S', "name")));
}

TEST_F(RootTest, get_as_in_another_letter_case_changes_nothing) {
  SequenceRef<> t = root->GetAs("t[size:I,name:S]");
  const HandlerSequence* node = static_cast<HandlerSequence*>(t.get());
  const Field* before = node->Node();
  // Only the spelling differs, so the table and even its description node stay the same, and the
  // description keeps its first spelling.
  SequenceRef<> same = root->GetAs("T[SIZE:i,NAME:s]");
  EXPECT_EQ(same.get(), t.get());
  EXPECT_EQ(node->Node(), before);
  EXPECT_EQ(Describe(*root), "t[size:I,name:S]");
}

// Only subview columns of the root are top-level views: a cell of any other type written into the
// root row under a name makes that name lead to an empty table, and the cell keeps its value.
class RootCellOfAnotherType : public testing::TestWithParam<char> {
 protected:
  SequenceRef<HandlerSequence> root{HandlerSequence::CreateRoot(nullptr)};
};

TEST_P(RootCellOfAnotherType, names_no_view) {
  const Property note(GetParam(), "note");
  // GetText reads back the stored bytes, so the cell's value can be compared afterwards.
  SetBytes(*root, 0, note, "12345678");
  const std::string stored = GetText(*root, 0, note);
  // The name leads to a separate empty table, and the root still has only the one column, of the
  // written type.
  SequenceRef<> view = root->ViewNamed("note");
  ASSERT_TRUE(view);
  EXPECT_NE(view.get(), root.get());
  EXPECT_EQ(view->RowCount(), 0);
  EXPECT_EQ(view->HandlerCount(), 0);
  EXPECT_EQ(GetText(*root, 0, note), stored);
  EXPECT_EQ(root->HandlerCount(), 1);
  EXPECT_EQ(root->HandlerAt(0).PropertyOf().Type(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryValueType, RootCellOfAnotherType,
                         testing::Values('I', 'L', 'F', 'D', 'S', 'B'));

TEST_F(RootTest, view_named_adds_a_missing_top_level_view_and_finds_it_again) {
  SequenceRef<> made = root->ViewNamed("t");
  // Lookup ignores case, and the first call added a 'V' column to the root.
  SequenceRef<> again = root->ViewNamed("T");
  EXPECT_EQ(again.get(), made.get());
  EXPECT_EQ(root->HandlerAt(0).PropertyOf().Type(), 'V');
}

// "tmp" without brackets removes tmp from the root, and the table returned is empty.
TEST_F(RootTest, a_description_without_brackets_removes_the_top_level_view) {
  EXPECT_TRUE(root->SetStructure("a[x:I],tmp[y:S],b[z:F]"));
  SequenceRef<> result = root->GetAs("tmp");
  EXPECT_EQ(Describe(*root), "a[x:I],b[z:F]");
  EXPECT_EQ(result->RowCount(), 0);
  EXPECT_EQ(result->HandlerCount(), 0);
}

// A new name is appended at the end, while an existing name is redescribed where it stands.
TEST_F(RootTest, get_as_of_a_new_view_appends_it_and_replaces_an_existing_one_in_place) {
  EXPECT_TRUE(root->SetStructure("a[x:I],b[z:F]"));
  root->GetAs("c[w:L]");
  EXPECT_EQ(Describe(*root), "a[x:I],b[z:F],c[w:L]");
  root->GetAs("a[x:I,y:D]");
  EXPECT_EQ(Describe(*root), "a[x:I,y:D],b[z:F],c[w:L]");
}

// Parsing, printing and restructuring recurse once per bracket: a description nested deeper than
// a datafile may hold is refused before any of them runs.
TEST_F(RootTest, get_as_refuses_a_description_nested_deeper_than_the_limit) {
  EXPECT_TRUE(root->SetStructure("a[x:I]"));
  struct Case {
    int depth;
    bool taken;
  };
  // Accepted at kMaxNesting, refused at kMaxNesting + 1 and at 200000, before any recursion runs.
  for (const Case c : {Case{kMaxNesting, true}, Case{kMaxNesting + 1, false}, Case{200000, false}}) {
    SCOPED_TRACE(c.depth);
    std::string description = "d";
    // For depth 2 this builds "d[s[s]]".
    for (int level = 0; level < c.depth; ++level) description += "[s";
    description += std::string(c.depth, ']');
    ASSERT_EQ(NestingDepth(description), c.depth);
    SequenceRef<> view = root->GetAs(description);
    EXPECT_EQ(view->HandlerCount(), c.taken ? 1 : 0);
    // After a refusal, the root description is still "a[x:I]", whose nesting is 1.
    EXPECT_EQ(NestingDepth(Describe(*root)), c.taken ? c.depth : 1);
    // GetAs("d") removes d again, so each case starts from "a[x:I]".
    root->GetAs("d");
    EXPECT_EQ(Describe(*root), "a[x:I]");
  }
}

TEST_F(RootTest, a_type_change_keeps_the_column_and_converts_its_data) {
  SequenceRef<> t = root->GetAs("t[n:I]");
  Property n('I', "n");
  OneRow row;
  t->InsertRows(0, row.AsCursor(), 1);
  SetInt(*t, 0, n, 42);
  root->GetAs("t[n:S]");
  EXPECT_EQ(Describe(*t), "n:S");
  EXPECT_EQ(t->HandlerAt(0).PropertyOf().Type(), 'S');
  EXPECT_EQ(GetText(*t, 0, Property('S', "n")), "42");
}

TEST_F(RootTest, recursive_subviews_take_the_columns_of_the_enclosing_view) {
  SequenceRef<> tree = root->GetAs("tree[weight:F,kids[^]]");
  Property kids('V', "kids");
  OneRow row;
  tree->InsertRows(0, row.AsCursor(), 1);
  Sequence* level1 = GetSubview(*tree, 0, kids);
  EXPECT_EQ(ColumnNames(*level1), "weight,kids");
  // The first-level subview prints as the marker ^ and has the same columns as tree.
  EXPECT_EQ(Describe(*level1), "^");  // a recursive node prints as its marker
  level1->InsertRows(0, row.AsCursor(), 2);
  Sequence* level2 = GetSubview(*level1, 1, kids);
  EXPECT_EQ(ColumnNames(*level2), "weight,kids");
  // Each subview's parent is the table whose row holds it.
  EXPECT_EQ(static_cast<HandlerSequence*>(level2)->Parent(), level1);
}

TEST_F(RootTest, restructuring_reaches_existing_subviews) {
  SequenceRef<> outer = root->GetAs("outer[inner[a:I]]");
  Property inner('V', "inner");
  Property a('I', "a");
  OneRow row;
  outer->InsertRows(0, row.AsCursor(), 2);
  Sequence* sub = GetSubview(*outer, 1, inner);
  sub->InsertRows(0, row.AsCursor(), 1);
  SetInt(*sub, 0, a, 5);

  // The subview created earlier is redescribed too: its columns become b,a and a keeps 5.
  root->GetAs("outer[inner[b:S,a:I]]");
  EXPECT_EQ(ColumnNames(*sub), "b,a");
  EXPECT_EQ(Describe(*sub), "b:S,a:I");
  EXPECT_EQ(GetInt(*sub, 0, a), 5);
  // Once inner is no longer described, the subview loses its description, but its data stays.
  root->GetAs("outer[other:I]");  // inner is no longer described: its subviews lose their node
  EXPECT_EQ(Describe(*sub), "<none>");
  EXPECT_EQ(GetInt(*sub, 0, a), 5);
}

TEST_F(RootTest, exchanging_rows_swaps_values_and_hands_subviews_to_their_new_table) {
  SequenceRef<> left = root->GetAs("left[n:I,s:S,sub[x:I]]");
  SequenceRef<> right = root->GetAs("right[n:I,s:S,sub[x:I]]");
  Property n('I', "n");
  Property s('S', "s");
  Property sub('V', "sub");
  Property x('I', "x");
  OneRow row;
  left->InsertRows(0, row.AsCursor(), 1);
  right->InsertRows(0, row.AsCursor(), 1);
  SetInt(*left, 0, n, 1);
  SetText(*right, 0, s, "right");
  Sequence* leftSub = GetSubview(*left, 0, sub);
  leftSub->InsertRows(0, row.AsCursor(), 2);
  SetInt(*leftSub, 1, x, 9);

  // ExchangeRows swaps row 0 between the two tables: n on the left reads 0 because the right never
  // set it.
  static_cast<HandlerSequence&>(*left).ExchangeRows(0, static_cast<HandlerSequence&>(*right), 0);
  EXPECT_EQ(GetInt(*left, 0, n), 0);
  EXPECT_EQ(GetText(*left, 0, s), "right");
  EXPECT_EQ(GetInt(*right, 0, n), 1);
  EXPECT_EQ(GetText(*right, 0, s), "");
  Sequence* moved = GetSubview(*right, 0, sub);
  // The subview object itself moves to the right table, with its parent updated and its rows
  // intact, and the left gets an empty one.
  EXPECT_EQ(moved, leftSub);
  EXPECT_EQ(static_cast<HandlerSequence*>(moved)->Parent(), right.get());
  EXPECT_EQ(GetInt(*moved, 1, x), 9);
  EXPECT_EQ(GetSubview(*left, 0, sub)->RowCount(), 0);
}

// A root stored on an in-memory file, so that its columns count as persistent.
class StoredRootTest : public ::testing::Test {
 protected:
  // file is declared before root, so it is built first and destroyed after root.
  MemoryFileStrategy file;
  SequenceRef<HandlerSequence> root{HandlerSequence::CreateRoot(std::make_unique<Persist>(file, StorageMode::kReadWrite))};
};

TEST_F(StoredRootTest, drop_columns_removes_undescribed_persistent_columns_then_all_of_them) {
  SequenceRef<> t = root->GetAs("t[a:I,sub[b:I]]");
  Property temp('S', "temp");
  Property sub('V', "sub");
  OneRow row;
  t->InsertRows(0, row.AsCursor(), 1);
  SetText(*t, 0, temp, "temporary");
  Sequence* inner = GetSubview(*t, 0, sub);
  inner->InsertRows(0, row.AsCursor(), 1);
  SetInt(*inner, 0, Property('I', "extra"), 1);
  EXPECT_EQ(ColumnNames(*t), "a,sub,temp");
  EXPECT_EQ(ColumnNames(*inner), "b,extra");

  auto& table = static_cast<HandlerSequence&>(*t);
  // DropColumns(false) removes only undescribed persistent columns, both in t and in its subview,
  // and keeps the Persist.
  table.DropColumns(false);
  EXPECT_EQ(ColumnNames(*t), "a,sub");
  EXPECT_EQ(ColumnNames(*inner), "b");
  EXPECT_NE(table.PersistOf(), nullptr);

  // DropColumns(true) removes every column and detaches the table from the Persist.
  table.DropColumns(true);
  EXPECT_EQ(ColumnNames(*t), "");
  EXPECT_EQ(table.PersistOf(), nullptr);
}

TEST_F(StoredRootTest, subview_tables_share_the_persist_and_point_at_their_parent) {
  SequenceRef<> t = root->GetAs("t[a:I]");
  auto& table = static_cast<HandlerSequence&>(*t);
  // A subview table shares its root's Persist, and its columns are persistent; a free-standing
  // table's columns are not.
  EXPECT_EQ(table.PersistOf(), root->PersistOf());
  EXPECT_EQ(table.Parent(), root.get());
  EXPECT_TRUE(table.HandlerAt(0).IsPersistent());
  auto freeStanding = testing_support::NewTable();
  EXPECT_FALSE(freeStanding->HandlerAt(freeStanding->FindOrAddProperty(Property('I', "a"))).IsPersistent());
}

TEST_F(StoredRootTest, a_released_subview_keeps_only_its_temporary_columns) {
  SequenceRef<> t = root->GetAs("t[sub[a:I]]");
  Property sub('V', "sub");
  OneRow row;
  t->InsertRows(0, row.AsCursor(), 1);
  // The held reference keeps the subview alive after its row is removed.
  SequenceRef<> held(GetSubview(*t, 0, sub));
  t->RemoveRows(0, 1);
  auto& orphan = static_cast<HandlerSequence&>(*held);
  // The detached subview has no parent, description, Persist or persistent columns left.
  EXPECT_EQ(orphan.Parent(), nullptr);
  EXPECT_EQ(orphan.Node(), nullptr);
  EXPECT_EQ(orphan.PersistOf(), nullptr);
  EXPECT_EQ(orphan.HandlerCount(), 0);
}

TEST(StoredRootRelease, the_automatic_commit_runs_before_the_root_gives_up_its_rows) {
  MemoryFileStrategy file;
  {
    auto persist = std::make_unique<Persist>(file, StorageMode::kReadWrite);
    // With auto-commit set, releasing the root must write the rows before they are given up.
    persist->SetAutoCommit(true);
    SequenceRef<HandlerSequence> root(HandlerSequence::CreateRoot(std::move(persist)));
    SequenceRef<> t = root->GetAs("t[a:I]");
    t->Resize(2);
    SetInt(*t, 1, Property('I', "a"), 77);
    // Releases the table before the block ends, so the root is released at the block's end.
    t = SequenceRef<>();
  }
  // A non-empty file shows the commit ran at release.
  ASSERT_FALSE(file.File().empty());
  auto reader = std::make_unique<Persist>(file, StorageMode::kReadOnly);
  // The reference is taken before the unique_ptr is moved into the new root, since reader is empty
  // after the move.
  Persist& load = *reader;
  SequenceRef<HandlerSequence> again(HandlerSequence::CreateRoot(std::move(reader)));
  load.Load(*again);
  SequenceRef<> t = again->ViewNamed("t");
  ASSERT_EQ(t->RowCount(), 2);
  // Reloading the file gives both rows back, with 77 in row 1.
  EXPECT_EQ(GetInt(*t, 1, Property('I', "a")), 77);
}

}  // namespace
}  // namespace lodex
