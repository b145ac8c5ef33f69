#include "engine/table/sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/table/change_notice.h"
#include "engine/table/handler.h"
#include "engine/db/row.h"
#include "engine/db/row_tracker.h"
#include "engine/db/storage.h"
#include "engine/db/view.h"
#include "column_reads.h"
#include "memory_file_strategy.h"
#include "stored_table_support.h"
#include "temp_file.h"

namespace lodex {
namespace {

using testing_support::GetInt;
using testing_support::GetSubview;
using testing_support::GetText;
using testing_support::NewTable;
using testing_support::OneRow;
using testing_support::Reference;
using testing_support::SetInt;
using testing_support::SetText;

class SequenceTest : public ::testing::Test {
 protected:
  // Rows A, B, C in columns a:I and b:S.
  void FillAbc() {
    OneRow row;
    table->InsertRows(0, row.AsCursor(), 3);
    for (int i = 0; i < 3; ++i) {
      SetInt(*table, i, a, 10 + i);
      SetText(*table, i, b, std::string(1, static_cast<char>('A' + i)));
    }
  }
  std::string Letters() {
    std::string letters;
    for (int i = 0; i < table->RowCount(); ++i) letters += GetText(*table, i, b);
    return letters;
  }

  Property a{'I', "a"};
  Property b{'S', "b"};
  SequenceRef<HandlerSequence> table = NewTable();
};

TEST_F(SequenceTest, inserting_from_a_row_with_an_extra_property_keeps_every_column_full) {
  FillAbc();
  Property extra('I', "extra");
  OneRow row;
  SetInt(row.Table(), 0, extra, 7);
  table->InsertRows(1, row.AsCursor(), 3);

  ASSERT_EQ(table->RowCount(), 6);
  const std::vector<int32_t> extras = {0, 7, 7, 7, 0, 0};
  const std::string letters = "A   BC";
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetInt(*table, i, extra), extras[i]);
    EXPECT_EQ(GetText(*table, i, b), letters[i] == ' ' ? "" : std::string(1, letters[i]));
  }
}

TEST_F(SequenceTest, set_row_fills_the_columns_the_source_lacks_with_defaults) {
  FillAbc();
  OneRow row;
  SetInt(row.Table(), 0, a, 99);
  EXPECT_TRUE(table->SetRow(1, row.AsCursor()));
  EXPECT_EQ(GetInt(*table, 1, a), 99);
  EXPECT_EQ(GetText(*table, 1, b), "");
  EXPECT_EQ(GetText(*table, 0, b), "A");
}

TEST_F(SequenceTest, set_row_creates_the_columns_it_copies) {
  OneRow row;
  Property fresh('S', "fresh");
  SetText(row.Table(), 0, fresh, "new");
  table->Resize(2);
  EXPECT_TRUE(table->SetRow(1, row.AsCursor()));
  EXPECT_EQ(GetText(*table, 1, fresh), "new");
  EXPECT_EQ(GetText(*table, 0, fresh), "");
}

struct MoveCase {
  int from;
  int to;
  const char* result;
};

class SequenceMoveRow : public SequenceTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SequenceMoveRow, row_ends_up_before_the_row_that_was_at_to) {
  FillAbc();
  table->MoveRow(GetParam().from, GetParam().to);
  EXPECT_EQ(Letters(), GetParam().result);
  // The integer column moved with the text column.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetInt(*table, i, a), 10 + (GetParam().result[i] - 'A'));
}

INSTANTIATE_TEST_SUITE_P(Moves, SequenceMoveRow,
                         ::testing::Values(MoveCase{0, 2, "BAC"}, MoveCase{2, 0, "CAB"}, MoveCase{1, 1, "ABC"},
                                           MoveCase{0, 3, "BCA"}),
                         [](const auto& info) {
                           return "from" + std::to_string(info.param.from) + "_to" + std::to_string(info.param.to);
                         });

TEST_F(SequenceTest, resize_grows_with_defaults_and_shrinks_from_the_end) {
  OneRow row;
  table->InsertRows(0, row.AsCursor(), 2);
  SetInt(*table, 0, a, 1);
  SetInt(*table, 1, a, 2);
  table->Resize(5);
  ASSERT_EQ(table->RowCount(), 5);
  EXPECT_EQ(GetInt(*table, 1, a), 2);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(GetInt(*table, i, a), 0);
  table->Resize(1);
  ASSERT_EQ(table->RowCount(), 1);
  EXPECT_EQ(GetInt(*table, 0, a), 1);
}

TEST_F(SequenceTest, resize_without_columns_only_sets_the_row_count) {
  table->Resize(4);
  EXPECT_EQ(table->RowCount(), 4);
  EXPECT_EQ(table->HandlerCount(), 0);
}

TEST_F(SequenceTest, absent_columns_are_reported_and_writes_create_them) {
  FillAbc();
  Property missing('I', "missing");
  Bytes item;
  EXPECT_EQ(table->PropertyIndex(missing.Id()), -1);
  EXPECT_EQ(table->ItemSize(0, missing.Id()), -1);
  EXPECT_FALSE(table->GetValue(0, missing.Id(), item));
  SetInt(*table, 2, missing, 5);
  EXPECT_EQ(table->PropertyIndex(missing.Id()), 2);
  EXPECT_EQ(GetInt(*table, 0, missing), 0);
  EXPECT_EQ(GetInt(*table, 2, missing), 5);
}

// A write to a row the table does not have changes nothing: no row appears, and rows that the
// table gets later hold defaults, never the value written before.
class WriteOutsideTheRows : public testing::TestWithParam<char> {};

TEST_P(WriteOutsideTheRows, changes_nothing_and_later_rows_hold_defaults) {
  const Property prop(GetParam(), "p");
  SequenceRef<HandlerSequence> table = NewTable();
  table->FindOrAddProperty(prop);
  table->Resize(2);
  auto source = NewTable();  // the view a subview cell is set to
  source->Resize(1);
  const Bytes bytes = GetParam() == 'V' ? Reference(source.get()) : Bytes("12345678", 8, true);
  for (const int row : {2, 3, 1000, -1}) {
    table->SetValue(row, prop, bytes);
    EXPECT_FALSE(table->SetRow(row, Cursor{table.get(), 0}));
  }
  EXPECT_EQ(table->RowCount(), 2);
  table->Resize(5);
  Bytes fresh;
  Bytes grown;
  ASSERT_TRUE(table->GetValue(0, prop.Id(), fresh));
  const Bytes untouched(fresh.Contents(), fresh.Size(), true);
  for (int row = 2; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(table->ItemSize(row, prop.Id()), table->ItemSize(0, prop.Id()));
    ASSERT_TRUE(table->GetValue(row, prop.Id(), grown));
    if (GetParam() != 'V') {  // a subview cell holds a reference of its own
      EXPECT_TRUE(grown == untouched);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, WriteOutsideTheRows,
                         testing::Values('I', 'L', 'F', 'D', 'S', 'B', 'V'));

// Growth that cannot be held: a row count beyond the 32-bit range, or 8-byte values beyond the
// 32-bit size of a column. The operation says so and leaves the table as it was, including the
// columns it had already grown; the table keeps working afterwards.
struct GrowthCase {
  const char* name;
  std::function<bool(Sequence& table)> grow;
};

class GrowthThatDoesNotFit : public testing::TestWithParam<GrowthCase> {
 protected:
  static double DoubleAt(Sequence& table, int row) {
    Bytes item;
    double value = -1;
    if (table.GetValue(row, kD.Id(), item)) std::memcpy(&value, item.Contents(), sizeof value);
    return value;
  }
  static inline const Property kZero{'I', "zero"};  // all zero: its rows take no bytes
  static inline const Property kD{'D', "d"};
};

TEST_P(GrowthThatDoesNotFit, fails_and_leaves_the_table_as_it_was) {
  SequenceRef<HandlerSequence> table = NewTable();
  table->FindOrAddProperty(kZero);
  table->FindOrAddProperty(kD);
  ASSERT_TRUE(table->Resize(1));
  const double value = 1.5;
  ASSERT_EQ(table->SetValue(0, kD, Bytes(&value, sizeof value, true)), WriteResult::kStored);

  EXPECT_FALSE(GetParam().grow(*table));
  EXPECT_EQ(table->RowCount(), 1);
  EXPECT_EQ(DoubleAt(*table, 0), 1.5);

  ASSERT_TRUE(table->Resize(3));
  EXPECT_EQ(DoubleAt(*table, 2), 0.0);
  EXPECT_EQ(GetInt(*table, 2, kZero), 0);
  SetInt(*table, 2, kZero, 7);
  EXPECT_EQ(GetInt(*table, 2, kZero), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrowthThatDoesNotFit,
    testing::Values(
        GrowthCase{"resize_to_the_last_row_count",
                   [](Sequence& t) { return t.Resize(std::numeric_limits<int>::max()); }},
        GrowthCase{"insert_default_rows_in_front",
                   [](Sequence& t) { return t.InsertRows(0, OneRow().AsCursor(), 300000000); }},
        GrowthCase{"insert_copies_of_a_row",
                   [](Sequence& t) { return t.InsertRows(1, Cursor{&t, 0}, 300000000); }},
        GrowthCase{"count_beyond_the_row_range",
                   [](Sequence& t) {
                     return t.InsertRows(1, OneRow().AsCursor(), std::numeric_limits<int>::max());
                   }}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

TEST(GrowthThatDoesNotFitAView, a_view_without_columns_grows_freely_but_its_cells_may_not_fit) {
  View view;
  ASSERT_TRUE(view.SetSize(std::numeric_limits<int>::max()));
  EXPECT_EQ(view.AppendRow(Row().AsRowRef()), -1);
  EXPECT_FALSE(CellRef(view.RowAt(5).AsCursor(), Property('D', "d")).SetDouble(2.5));
  EXPECT_EQ(view.Size(), std::numeric_limits<int>::max());
  ASSERT_TRUE(view.SetSize(2));
  EXPECT_TRUE(CellRef(view.RowAt(1).AsCursor(), Property('D', "d")).SetDouble(2.5));
  EXPECT_EQ(CellRef(view.RowAt(1).AsCursor(), Property('D', "d")).GetDouble(), 2.5);
}

TEST(GrowthThatDoesNotFitAView, a_value_its_column_cannot_widen_to_is_neither_inserted_nor_set) {
  // 2^29 + 1 zeros take no bytes; 32-bit values for that many rows pass 2^31 bytes.
  const int rows = (1 << 29) + 1;
  const Property i('I', "i");
  SequenceRef<HandlerSequence> table = NewTable();
  table->FindOrAddProperty(i);
  ASSERT_TRUE(table->Resize(rows));
  OneRow wide;
  SetInt(wide.Table(), 0, i, 100000);

  EXPECT_FALSE(table->InsertRows(0, wide.AsCursor(), 1));
  const int32_t value = 100000;
  EXPECT_EQ(table->SetValue(5, i, Bytes(&value, sizeof value, true)), WriteResult::kNotStored);
  EXPECT_EQ(table->RowCount(), rows);
  EXPECT_EQ(GetInt(*table, 0, i), 0);
  EXPECT_EQ(GetInt(*table, 5, i), 0);

  ASSERT_TRUE(table->Resize(2));
  EXPECT_TRUE(table->InsertRows(2, wide.AsCursor(), 1));
  EXPECT_EQ(GetInt(*table, 2, i), 100000);
  EXPECT_EQ(GetInt(*table, 1, i), 0);
}

// A column whose items cannot be read: each read runs out of memory, as assembling a large item
// can. A row copy from a row holding one fails there, after the columns before it were copied.
class ExhaustedHandler : public Handler {
 public:
  using Handler::Handler;
  int ItemSize(int) override { return 0; }
  const uint8_t* Get(int, int&) override { throw std::bad_alloc(); }
  void Set(int, const Bytes&) override {}
  void Insert(int, const Bytes&, int) override {}
  void Remove(int, int) override {}
};

struct CopyCase {
  const char* name;
  std::function<bool(HandlerSequence& table, Sequence& source)> copy;
};

class RowCopyThatRunsOutOfMemory : public testing::TestWithParam<CopyCase> {};

// Every value of every row, subviews as their rows' values.
std::string Contents(Sequence& table) {
  const Property a('I', "a");
  const Property b('S', "b");
  const Property sub('V', "sub");
  std::string text;
  for (int row = 0; row < table.RowCount(); ++row) {
    text += std::to_string(GetInt(table, row, a)) + GetText(table, row, b) + "[";
    Sequence* rows = GetSubview(table, row, sub);
    for (int i = 0; rows != nullptr && i < rows->RowCount(); ++i) text += std::to_string(GetInt(*rows, i, a));
    text += "] ";
  }
  return text;
}

TEST_P(RowCopyThatRunsOutOfMemory, fails_and_leaves_every_row_as_it_was) {
  const Property a('I', "a");
  const Property b('S', "b");
  const Property sub('V', "sub");
  SequenceRef<HandlerSequence> table = NewTable();
  ASSERT_TRUE(table->Resize(3));
  SequenceRef<HandlerSequence> kids = NewTable();
  ASSERT_TRUE(kids->Resize(1));
  for (int row = 0; row < 3; ++row) {
    SetInt(*table, row, a, row + 1);
    SetText(*table, row, b, std::string(1, static_cast<char>('A' + row)));
    SetInt(*kids, 0, a, 10 + row);
    ASSERT_EQ(table->SetValue(row, sub, Reference(kids.get())), WriteResult::kStored);
  }
  const std::string before = Contents(*table);

  // The source's values come first in column order, its unreadable column last.
  OneRow source;
  SetInt(source.Table(), 0, a, 99);
  SetText(source.Table(), 0, b, "new");
  SequenceRef<HandlerSequence> other = NewTable();
  ASSERT_TRUE(other->Resize(2));
  ASSERT_EQ(source.Table().SetValue(0, sub, Reference(other.get())), WriteResult::kStored);
  source.Table().AddHandler(std::make_unique<ExhaustedHandler>(Property('I', "unreadable")));

  EXPECT_FALSE(GetParam().copy(*table, source.Table()));
  EXPECT_EQ(Contents(*table), before);
  EXPECT_EQ(table->RowCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, RowCopyThatRunsOutOfMemory,
    testing::Values(
        CopyCase{"set_row", [](HandlerSequence& t, Sequence& s) { return t.SetRow(1, Cursor{&s, 0}); }},
        CopyCase{"set_row_of_a_view",
                 [](HandlerSequence& t, Sequence& s) { return View(&t).SetRow(2, RowRef(Cursor{&s, 0})); }},
        CopyCase{"insert_rows", [](HandlerSequence& t, Sequence& s) { return t.InsertRows(1, Cursor{&s, 0}, 2); }},
        CopyCase{"insert_view", [](HandlerSequence& t, Sequence& s) { return View(&t).InsertView(1, View(&s)); }}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// A source row whose column has the target's name but another type: its value is converted by value
// to the target column's type, by insertion and by whole-row copy alike; a value with no equal in
// that type is refused (the reason is CheckRowOf's) and the target is left as it was.
struct CopyAcrossTypes {
  const char* name;
  Property source;
  std::string value;  // the source's item, as text for S and as a decimal number for I
  Property target;
  std::string expected;  // the target's item shown as text (a subview by its row count)
  WriteResult result;
};

class RowCopyAcrossTypes : public ::testing::TestWithParam<CopyAcrossTypes> {
 protected:
  static std::string Shown(Sequence& seq, int row, const Property& prop) {
    if (prop.Type() == 'I') return std::to_string(GetInt(seq, row, prop));
    if (prop.Type() == 'V') return "rows " + std::to_string(GetSubview(seq, row, prop)->RowCount());
    return GetText(seq, row, prop);
  }
};

TEST_P(RowCopyAcrossTypes, converts_the_value_to_the_target_columns_type_or_refuses_the_copy) {
  const CopyAcrossTypes& c = GetParam();
  OneRow source;
  if (c.source.Type() == 'I') {
    SetInt(source.Table(), 0, c.source, std::stoi(c.value));
  } else {
    SetText(source.Table(), 0, c.source, c.value);
  }
  SequenceRef<HandlerSequence> table = NewTable();
  ASSERT_GE(table->FindOrAddProperty(c.target), 0);
  ASSERT_TRUE(table->Resize(1));
  const std::string before = Shown(*table, 0, c.target);
  const bool stored = c.result == WriteResult::kStored;

  EXPECT_EQ(table->CheckRowOf(source.AsCursor()), c.result);
  EXPECT_EQ(table->InsertRows(0, source.AsCursor(), 1), stored);
  EXPECT_EQ(table->RowCount(), stored ? 2 : 1) << "inserted";
  EXPECT_EQ(table->SetRow(table->RowCount() - 1, source.AsCursor()), stored);
  for (int row = 0; row < table->RowCount(); ++row) {
    EXPECT_EQ(Shown(*table, row, c.target), stored ? c.expected : before) << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowCopyAcrossTypes,
    ::testing::Values(
        CopyAcrossTypes{"number_text_into_integer", Property('S', "v"), "52", Property('I', "v"), "52",
                        WriteResult::kStored},
        CopyAcrossTypes{"empty_text_into_integer_is_its_default", Property('S', "v"), "", Property('I', "v"),
                        "0", WriteResult::kStored},
        CopyAcrossTypes{"word_into_integer", Property('S', "v"), "abc", Property('I', "v"), "",
                        WriteResult::kNotConvertible},
        CopyAcrossTypes{"fraction_text_into_integer", Property('S', "v"), "2.5", Property('I', "v"), "",
                        WriteResult::kNotConvertible},
        CopyAcrossTypes{"text_beyond_an_int", Property('S', "v"), "5000000000", Property('I', "v"), "",
                        WriteResult::kIntegerTooLarge},
        CopyAcrossTypes{"integer_into_text", Property('I', "v"), "-7", Property('S', "v"), "-7",
                        WriteResult::kStored},
        CopyAcrossTypes{"text_into_bytes", Property('S', "v"), "ab", Property('B', "v"), "ab", WriteResult::kStored},
        CopyAcrossTypes{"text_into_subview", Property('S', "v"), "12345678", Property('V', "v"), "",
                        WriteResult::kNotConvertible}),
    [](const auto& info) { return std::string(info.param.name); });

// A value written for a property whose type differs from its column's: stored converted by value,
// never as its bytes, or refused with the reason and the cell left as it was.
struct ValueAcrossTypes {
  const char* name;
  char type;          // the written property's type
  std::string bytes;  // the written item
  char column;        // the column's type: I holding 7, F holding 1.5, or S holding "keep"
  WriteResult result;
  std::string expected;  // the cell afterwards, as text
};

class WriteAcrossTypes : public ::testing::TestWithParam<ValueAcrossTypes> {};

template <typename T>
std::string Raw(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST_P(WriteAcrossTypes, stores_the_value_converted_or_refuses_and_keeps_the_cell) {
  const ValueAcrossTypes& c = GetParam();
  OneRow row;
  const Property column(c.column, "v");
  const CellRef cell(row.AsCursor(), column);
  const bool filled = c.column == 'I' ? cell.SetInt(7) : c.column == 'F' ? cell.SetFloat(1.5) : cell.SetString("keep");
  ASSERT_TRUE(filled);

  const Bytes value(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), true);
  EXPECT_EQ(row.Table().SetValue(0, Property(c.type, "v"), value), c.result);
  const std::string shown = c.column == 'I'   ? std::to_string(cell.GetInt())
                           : c.column == 'F' ? std::to_string(cell.GetFloat())
                                             : GetText(row.Table(), 0, column);
  EXPECT_EQ(shown, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAcrossTypes,
    ::testing::Values(
        ValueAcrossTypes{"long_within_an_int", 'L', Raw(int64_t{-42}), 'I', WriteResult::kStored, "-42"},
        ValueAcrossTypes{"long_beyond_an_int", 'L', Raw(int64_t{5000000000LL}), 'I', WriteResult::kIntegerTooLarge,
                         "7"},
        ValueAcrossTypes{"text_of_a_number", 'S', std::string("42", 3), 'I', WriteResult::kStored, "42"},
        ValueAcrossTypes{"whole_double", 'D', Raw(2.0), 'I', WriteResult::kStored, "2"},
        ValueAcrossTypes{"fraction", 'D', Raw(2.5), 'I', WriteResult::kNotConvertible, "7"},
        ValueAcrossTypes{"double_into_float", 'D', Raw(2.5), 'F', WriteResult::kStored, "2.500000"},
        ValueAcrossTypes{"double_beyond_a_float", 'D', Raw(1e39), 'F', WriteResult::kFloatTooLarge, "1.500000"},
        ValueAcrossTypes{"negative_double_beyond_a_float", 'D', Raw(-1e39), 'F', WriteResult::kFloatTooLarge,
                         "1.500000"},
        ValueAcrossTypes{"bytes_as_text", 'B', "Cy", 'S', WriteResult::kStored, "Cy"},
        ValueAcrossTypes{"bytes_with_a_zero_byte", 'B', std::string("C\0y", 3), 'S', WriteResult::kNotConvertible,
                         "keep"},
        ValueAcrossTypes{"int_as_text", 'I', Raw(int32_t{12852}), 'S', WriteResult::kStored, "12852"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequenceTest, an_empty_value_stores_the_type_default) {
  FillAbc();
  table->SetValue(0, a, Bytes());
  table->SetValue(0, b, Bytes());
  EXPECT_EQ(GetInt(*table, 0, a), 0);
  EXPECT_EQ(GetText(*table, 0, b), "");
}

TEST_F(SequenceTest, compare_orders_rows_column_by_column_and_ignores_columns_only_the_cursor_has) {
  FillAbc();
  OneRow key;
  SetInt(key.Table(), 0, a, 11);
  SetText(key.Table(), 0, b, "b");  // case-insensitive: equals "B"
  SetInt(key.Table(), 0, Property('I', "onlyInKey"), 123);
  EXPECT_GT(table->Compare(2, key.AsCursor()), 0);
  EXPECT_EQ(table->Compare(1, key.AsCursor()), 0);
  EXPECT_LT(table->Compare(0, key.AsCursor()), 0);
  OneRow empty;
  EXPECT_GT(table->Compare(0, empty.AsCursor()), 0);  // 10 against the default 0
}

TEST_F(SequenceTest, scratch_text_is_a_terminated_copy) {
  const char* text = table->SetScratchText("abc");
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(table->Scratch().Size(), 4);
}

// One line of a notice log: who heard it, when, the notice and the rows of `table` then.
std::string NoticeLine(const std::string& name, const char* when, const ChangeNotice& notice,
                       const Sequence& table) {
  return name + " " + when + " kind=" + std::to_string(notice.kind) + " row=" +
         std::to_string(notice.row) + " count=" + std::to_string(notice.count) +
         " rows=" + std::to_string(table.RowCount()) + (notice.failed ? " failed" : "");
}

// A dependent that records the notices it sees and passes each on to its own dependents.
class Watcher : public Sequence {
 public:
  Watcher(Sequence& base, std::string name, std::vector<std::string>& log)
      : base_(base), name_(std::move(name)), log_(log) {
    base_.Attach(this);
  }
  ~Watcher() override { base_.Detach(this); }

  int RowCount() const override { return base_.RowCount(); }
  int HandlerCount() const override { return base_.HandlerCount(); }
  Handler& HandlerAt(int i) override { return base_.HandlerAt(i); }
  Sequence* HandlerOwner(int) override { return &base_; }
  int AddHandler(std::unique_ptr<Handler> handler) override { return base_.AddHandler(std::move(handler)); }
  std::unique_ptr<Handler> CreateHandler(const Property& prop) override { return base_.CreateHandler(prop); }
  void SetRowCount(int n) override { base_.SetRowCount(n); }

  std::unique_ptr<ChangeNotice> BeforeChange(ChangeNotice& notice) override {
    Record("before", notice);
    if (DependentCount() == 0) return nullptr;
    auto child = std::make_unique<ChangeNotice>(*this, notice.kind, notice.row);
    child->count = notice.count;
    child->Announce();
    return child;
  }
  void AfterChange(ChangeNotice& notice) override { Record("after", notice); }

 private:
  void Record(const char* when, const ChangeNotice& notice) {
    log_.push_back(NoticeLine(name_, when, notice, base_));
  }

  Sequence& base_;
  std::string name_;
  std::vector<std::string>& log_;
};

// Listens to a table and logs what it hears as the watcher does; `cells` is its FollowsCells.
class Listener : public ChangeListener {
 public:
  Listener(Sequence& table, std::string name, std::vector<std::string>& log, bool cells = true)
      : table_(table), name_(std::move(name)), log_(log), cells_(cells) {
    table_.AddListener(this);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() override { table_.RemoveListener(this); }

  void BeforeChange(const ChangeNotice& notice) override { Record("before", notice); }
  void AfterChange(const ChangeNotice& notice) override { Record("after", notice); }
  void ColumnsChanged() override { log_.push_back(name_ + " columns"); }
  bool FollowsCells() const override { return cells_; }

 private:
  void Record(const char* when, const ChangeNotice& notice) {
    log_.push_back(NoticeLine(name_, when, notice, table_));
  }

  Sequence& table_;
  std::string name_;
  std::vector<std::string>& log_;
  bool cells_;
};

TEST_F(SequenceTest, a_change_reaches_both_dependents_and_theirs_before_and_after) {
  FillAbc();
  std::vector<std::string> log;
  {
    // Each dependent holds a reference to what it watches, so the watchers live on the heap.
    SequenceRef<Watcher> left(new Watcher(*table, "L", log));
    SequenceRef<Watcher> right(new Watcher(*table, "R", log));
    SequenceRef<Watcher> leftChild(new Watcher(*left, "L1", log));
    SequenceRef<Watcher> rightChild(new Watcher(*right, "R1", log));
    EXPECT_EQ(table->RefCount(), 3);  // the test's own reference and one per direct dependent
    EXPECT_EQ(left->RefCount(), 2);

    OneRow row;
    table->InsertRows(1, row.AsCursor(), 2);
    table->MoveRow(0, 2);
    table->RemoveRows(4, 1);
  }
  const std::vector<std::string> expected = {
      "L before kind=2 row=1 count=2 rows=3",  "L1 before kind=2 row=1 count=2 rows=3",
      "R before kind=2 row=1 count=2 rows=3",  "R1 before kind=2 row=1 count=2 rows=3",
      "L after kind=2 row=1 count=2 rows=5",   "L1 after kind=2 row=1 count=2 rows=5",
      "R after kind=2 row=1 count=2 rows=5",   "R1 after kind=2 row=1 count=2 rows=5",
      "L before kind=4 row=0 count=2 rows=5",  "L1 before kind=4 row=0 count=2 rows=5",
      "R before kind=4 row=0 count=2 rows=5",  "R1 before kind=4 row=0 count=2 rows=5",
      "L after kind=4 row=0 count=2 rows=5",   "L1 after kind=4 row=0 count=2 rows=5",
      "R after kind=4 row=0 count=2 rows=5",   "R1 after kind=4 row=0 count=2 rows=5",
      "L before kind=3 row=4 count=1 rows=5",  "L1 before kind=3 row=4 count=1 rows=5",
      "R before kind=3 row=4 count=1 rows=5",  "R1 before kind=3 row=4 count=1 rows=5",
      "L after kind=3 row=4 count=1 rows=4",   "L1 after kind=3 row=4 count=1 rows=4",
      "R after kind=3 row=4 count=1 rows=4",   "R1 after kind=3 row=4 count=1 rows=4",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(table->RefCount(), 1);
  EXPECT_EQ(table->DependentCount(), 0);
}

TEST_F(SequenceTest, listeners_hear_each_change_after_the_dependents_and_of_reordered_columns) {
  FillAbc();
  std::vector<std::string> log;
  {
    SequenceRef<Watcher> watcher(new Watcher(*table, "W", log));
    Listener listener(*table, "T", log);
    EXPECT_EQ(table->RefCount(), 2);  // a listener holds no reference
    OneRow row;
    table->InsertRows(1, row.AsCursor(), 2);
    SetInt(*table, 0, a, 5);
    table->RemoveRows(3, 1);
    table->Restructure(*Field::Parse("[b:S,a:I]"), true);
  }
  const std::vector<std::string> expected = {
      "W before kind=2 row=1 count=2 rows=3", "T before kind=2 row=1 count=2 rows=3",
      "W after kind=2 row=1 count=2 rows=5",  "T after kind=2 row=1 count=2 rows=5",
      "W before kind=5 row=0 count=0 rows=5", "T before kind=5 row=0 count=0 rows=5",
      "W after kind=5 row=0 count=0 rows=5",  "T after kind=5 row=0 count=0 rows=5",
      "W before kind=3 row=3 count=1 rows=5", "T before kind=3 row=3 count=1 rows=5",
      "W after kind=3 row=3 count=1 rows=4",  "T after kind=3 row=3 count=1 rows=4",
      "T columns"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(table->ListenerCount(), 0);
}

// An insert whose columns cannot grow (8-byte values past a column's 32-bit size) ends its notice
// failed, with the rows it had given the columns taken back and the row count never raised.
TEST_F(SequenceTest, an_insert_that_fails_ends_its_notice_failed_with_the_table_as_it_was) {
  const Property d('D', "d");
  table->FindOrAddProperty(d);
  ASSERT_TRUE(table->Resize(1));
  std::vector<std::string> log;
  SequenceRef<Watcher> watcher(new Watcher(*table, "W", log));
  Listener listener(*table, "T", log);
  EXPECT_FALSE(table->InsertRows(1, Cursor{table.get(), 0}, 300000000));
  const std::vector<std::string> expected = {
      "W before kind=2 row=1 count=300000000 rows=1", "T before kind=2 row=1 count=300000000 rows=1",
      "W after kind=2 row=1 count=300000000 rows=1 failed",
      "T after kind=2 row=1 count=300000000 rows=1 failed"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(table->RowCount(), 1);
}

// Cell writes go in bulk and in place (SetInts, CellRef::Modify) unless something follows cells:
// a dependent, or a listener that says so. A row tracker follows rows only.
TEST_F(SequenceTest, only_dependents_and_listeners_of_cells_make_cell_writes_announced) {
  FillAbc();
  std::vector<std::string> log;
  EXPECT_FALSE(table->CellsFollowed());
  {
    SequenceRef<RowTracker> tracker(new RowTracker(View(table.get()), 1));
    Listener rows(*table, "R", log, false);
    EXPECT_FALSE(table->CellsFollowed());
    const std::vector<int32_t> values = {4, 5};
    EXPECT_TRUE(table->SetInts(1, a, values.data(), 2));
    EXPECT_TRUE(log.empty());
    Listener cells(*table, "C", log);
    EXPECT_TRUE(table->CellsFollowed());
  }
  EXPECT_FALSE(table->CellsFollowed());
  SequenceRef<Watcher> watcher(new Watcher(*table, "W", log));
  EXPECT_TRUE(table->CellsFollowed());
}

TEST_F(SequenceTest, set_value_and_set_row_notify_with_their_arguments) {
  FillAbc();
  std::vector<std::string> log;
  SequenceRef<Watcher> watcher(new Watcher(*table, "W", log));
  SetInt(*table, 2, a, 5);
  OneRow row;
  EXPECT_TRUE(table->SetRow(1, row.AsCursor()));
  const std::vector<std::string> expected = {
      "W before kind=5 row=2 count=0 rows=3", "W after kind=5 row=2 count=0 rows=3",
      "W before kind=1 row=1 count=0 rows=3", "W after kind=1 row=1 count=0 rows=3"};
  EXPECT_EQ(log, expected);
}

// Writing many integers at once ends as the same writes one by one would:
// widening a narrow column, creating a missing one, or refusing rows that
// do not exist.
TEST_F(SequenceTest, set_ints_writes_what_set_value_would) {
  struct Case {
    const char* name;
    bool wide;  // the column holds 32-bit values before the write
    int row;
    std::vector<int32_t> values;
    bool stored;
    std::vector<int32_t> expected;  // column a afterwards
  };
  const Case cases[] = {
      {"narrow", false, 0, {1, 2, 3}, true, {1, 2, 3}},
      {"widening", false, 1, {-1, 1 << 30}, true, {10, -1, 1 << 30}},
      {"wide", true, 0, {-5, 1 << 30, 3}, true, {-5, 1 << 30, 3}},
      {"wide_one_row", true, 2, {7}, true, {10, 11, 7}},
      {"past_the_last_row", true, 2, {7, 8}, false, {10, 11, 12}},
      {"before_the_first_row", false, -1, {7}, false, {10, 11, 12}},
  };
  for (const Case& c : cases) {
    table = NewTable();
    FillAbc();
    if (c.wide) {
      SetInt(*table, 0, a, 1 << 20);
      SetInt(*table, 0, a, 10);
    }
    EXPECT_EQ(table->SetInts(c.row, a, c.values.data(), static_cast<int>(c.values.size())), c.stored) << c.name;
    for (int row = 0; row < 3; ++row) EXPECT_EQ(GetInt(*table, row, a), c.expected[row]) << c.name << " row " << row;
  }
  const Property added('I', "added");
  const std::vector<int32_t> values = {4, 5, 6};
  EXPECT_TRUE(table->SetInts(0, added, values.data(), 3));
  EXPECT_EQ(GetInt(*table, 2, added), 6);
}

TEST_F(SequenceTest, set_ints_into_a_column_of_another_type_stores_the_values_converted) {
  FillAbc();
  const Property f('F', "f");
  ASSERT_GE(table->FindOrAddProperty(f), 0);
  const std::vector<int32_t> values = {1, -2, 1 << 24};
  EXPECT_TRUE(table->SetInts(0, Property('I', "f"), values.data(), 3));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(CellRef(Cursor{table.get(), row}, f).GetFloat(), values[row]) << "row " << row;
  }
}

TEST_F(SequenceTest, set_ints_notifies_dependents_of_every_value) {
  FillAbc();
  std::vector<std::string> log;
  SequenceRef<Watcher> watcher(new Watcher(*table, "W", log));
  const std::vector<int32_t> values = {4, 5};
  EXPECT_TRUE(table->SetInts(1, a, values.data(), 2));
  const std::vector<std::string> expected = {
      "W before kind=5 row=1 count=0 rows=3", "W after kind=5 row=1 count=0 rows=3",
      "W before kind=5 row=2 count=0 rows=3", "W after kind=5 row=2 count=0 rows=3"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(GetInt(*table, 2, a), 5);
}

// The cells of `prop` at every row of `view`, read one by one and all at once.
void ExpectDoublesAsCellReads(const View& view, const Property& prop, const char* label) {
  std::vector<double> values(view.Size(), -1.0);
  ASSERT_TRUE(view.GetSequence()->GetDoubles(0, prop.Id(), values.data(), view.Size())) << label;
  for (int row = 0; row < view.Size(); ++row) {
    const double cell = CellRef(view.RowAt(row).AsCursor(), prop).GetDouble();
    EXPECT_EQ(std::memcmp(&values[row], &cell, sizeof cell), 0) << label << " row " << row;
  }
}

// Reading many cells at once gives what reading each would: 8-byte columns of the table's own in
// one pass (in memory and from a file's map), other columns, absent ones and derived views value by
// value; rows that do not exist are refused.
TEST_F(SequenceTest, get_doubles_reads_what_cell_reads_would) {
  const Property d('D', "d"), l('L', "l"), absent('D', "absent");
  testing_support::TempFile file;
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    View rows = storage.GetAs("rows[d:D,l:L,a:I]");
    for (int r = 0; r < 5000; ++r) {
      Row row;
      row[d].SetDouble(r * 0.5 - 7);
      row[l].SetLong(int64_t{r} << 33);
      row[a].SetInt(-r);
      rows.AppendRow(row.AsRowRef());
    }
    for (const Property& prop : {d, l, a, absent}) ExpectDoublesAsCellReads(rows, prop, "in memory");
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file.Path(), StorageMode::kReadOnly);
  View rows = storage.ViewNamed("rows");
  for (const Property& prop : {d, l, a, absent}) ExpectDoublesAsCellReads(rows, prop, "mapped");
  Row low, high;
  low[a].SetInt(-300);
  high[a].SetInt(-100);
  ExpectDoublesAsCellReads(rows.SelectBetween(low.AsRowRef(), high.AsRowRef()), d, "selected");
  double value = 0;
  EXPECT_FALSE(rows.GetSequence()->GetDoubles(-1, d.Id(), &value, 1));
  EXPECT_FALSE(rows.GetSequence()->GetDoubles(4999, d.Id(), &value, 2));
  EXPECT_TRUE(rows.GetSequence()->GetDoubles(5000, d.Id(), &value, 0));
}

// Every row of every listed column of `view` read through a column reader gives the bytes and
// the type GetValue gives; an absent column reads nothing and has no type.
void ExpectReaderReadsAsGetValue(const View& view, const std::vector<Property>& props,
                                 const char* label) {
  Sequence& sequence = *view.GetSequence();
  for (const Property& prop : props) {
    const ColumnReader reader(sequence, prop.Id());
    const int column = view.PropertyIndex(prop.Id());
    EXPECT_EQ(reader.Present(), column >= 0) << label << " " << prop.Name();
    EXPECT_EQ(reader.Type(), column < 0 ? 0 : view.PropertyAt(column).Type()) << label;
    for (int row = 0; row < view.Size(); ++row) {
      Bytes expected;
      Bytes read;
      const bool present = sequence.GetValue(row, prop.Id(), expected);
      const std::string wanted(reinterpret_cast<const char*>(expected.Contents()),
                               static_cast<std::size_t>(expected.Size()));
      reader.Read(row, read);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.Contents()),
                            static_cast<std::size_t>(read.Size())),
                present ? wanted : std::string())
          << label << " " << prop.Name() << " row " << row;
    }
  }
}

// A column reader reads what GetValue reads, for every column type, in memory and from a file's
// map, through views that read their base's rows (select, project), for absent columns, and
// again after the cells it reads were changed, rows were inserted and removed.
TEST_F(SequenceTest, a_column_reader_reads_what_get_value_reads) {
  const Property i('I', "i"), l('L', "l"), f('F', "f"), d('D', "d"), s('S', "s"), m('B', "m"),
      sub('V', "sub"), absent('I', "absent");
  const std::vector<Property> props = {i, l, f, d, s, m, sub, absent};
  testing_support::TempFile file;
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    View rows = storage.GetAs("rows[i:I,l:L,f:F,d:D,s:S,m:B,sub[x:I]]");
    for (int r = 0; r < 300; ++r) {
      Row row;
      row[i].SetInt(r * 1000 - 7);
      row[l].SetLong(int64_t{r} << 40);
      row[f].SetFloat(r * 0.25f);
      row[d].SetDouble(r * -1.5);
      row[s].SetString(std::string(static_cast<std::size_t>(r % 7), static_cast<char>('a' + r % 26)));
      row[m].SetBytes(Bytes(std::string(static_cast<std::size_t>(r % 5), '\0').data(), r % 5, true));
      rows.AppendRow(row.AsRowRef());
    }
    ExpectReaderReadsAsGetValue(rows, props, "in memory");
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file.Path(), StorageMode::kReadWrite);
  View rows = storage.ViewNamed("rows");
  ExpectReaderReadsAsGetValue(rows, props, "mapped");
  Row low, high;
  low[i].SetInt(10000);
  high[i].SetInt(90000);
  View selected = rows.SelectBetween(low.AsRowRef(), high.AsRowRef());
  ExpectReaderReadsAsGetValue(selected, props, "selected");
  View columns = storage.GetAs("picked[s:S,i:I]");
  ExpectReaderReadsAsGetValue(rows.Project(columns), props, "projected");

  // One reader across changes to the cells and rows it reads.
  const ColumnReader texts(*rows.GetSequence(), s.Id());
  CellRef(rows.RowAt(3).AsCursor(), s).SetString("changed");
  rows.RemoveRows(0, 2);
  Row inserted;
  inserted[s].SetString("inserted");
  rows.InsertRows(0, inserted.AsRowRef());
  for (const auto& [row, text] : std::vector<std::pair<int, std::string>>{{0, "inserted"}, {2, "changed"}}) {
    Bytes read;
    texts.Read(row, read);
    EXPECT_STREQ(reinterpret_cast<const char*>(read.Contents()), text.c_str()) << row;
  }
  ExpectReaderReadsAsGetValue(selected, props, "selected after changes");
}

// Row r's text: 0 to 150 characters, so that many items end in the next 4096-byte segment of
// the column and some are empty.
std::string TextOfRow(int r) {
  return std::string(static_cast<std::size_t>(r * 37 % 151), static_cast<char>('a' + r % 26));
}

// The typed reads of a reader take a stored table's numbers and texts from its columns: they give
// what the items give, whether the columns are in memory, mapped from the file, or changed in
// memory after they were mapped (a number that widens its column, a text that moves every later
// one, a text of a column of its own), through the same readers across every change and through
// new ones, and through views that read their base's rows.
TEST_F(SequenceTest, typed_column_reads_give_what_the_items_hold) {
  const Property i('I', "i"), l('L', "l"), f('F', "f"), d('D', "d"), s('S', "s");
  testing_support::TempFile file;
  Storage storage(file.Path(), StorageMode::kReadWrite);
  View rows = storage.GetAs("rows[i:I,l:L,f:F,d:D,s:S]");
  for (int r = 0; r < 2000; ++r) {
    Row row;
    row[i].SetInt(r % 16);  // four bits a value until a change widens the column
    row[l].SetLong((int64_t{r} << 35) - r);
    row[f].SetFloat(r * -0.75f);
    row[d].SetDouble(r == 7 ? -0.0 : r * 1e10);
    row[s].SetString(TextOfRow(r));
    rows.AppendRow(row.AsRowRef());
  }
  auto cell = [&](int row, const Property& prop) { return CellRef(rows.RowAt(row).AsCursor(), prop); };
  std::vector<std::pair<Property, ColumnReader>> held;
  for (const Property& prop : {i, l, f, d, s}) held.emplace_back(prop, ColumnReader(*rows.GetSequence(), prop.Id()));

  const struct {
    const char* label;
    std::function<void()> change;
  } cases[] = {
      {"in memory", [] {}},
      {"committed and mapped", [&] { ASSERT_TRUE(storage.Commit()); }},
      {"a number widening its column", [&] { cell(5, i).SetInt(-70000); }},
      {"a longer text moving the later ones", [&] { cell(3, s).SetString(std::string(5000, 'q')); }},
      {"a text in a column of its own", [&] { cell(9, s).SetString(std::string(20000, 'm')); }},
      {"an empty text", [&] { cell(4, s).SetString(""); }},
      {"rows removed and inserted", [&] {
         rows.RemoveRows(0, 3);
         Row row;
         row[s].SetString("inserted");
         row[d].SetDouble(2.5);
         rows.InsertRows(100, row.AsRowRef(), 2);
       }},
      {"rows appended", [&] {
         Row row;
         row[i].SetInt(1 << 30);
         row[s].SetString(TextOfRow(1));
         rows.AppendRow(row.AsRowRef());
       }},
      {"committed again", [&] { ASSERT_TRUE(storage.Commit()); }},
  };
  for (const auto& c : cases) {
    c.change();
    for (const auto& [prop, reader] : held) {
      testing_support::ExpectTypedReadsOfColumn(rows, prop, reader, std::string(c.label) + ", held reader");
    }
    testing_support::ExpectTypedReadsAsItems(rows, c.label);
  }
  EXPECT_EQ(cell(2, i).GetInt(), -70000);
  EXPECT_EQ(cell(6, s).GetString(), std::string(20000, 'm'));

  Row low, high;
  low[i].SetInt(3);
  high[i].SetInt(9);
  testing_support::ExpectTypedReadsAsItems(rows.SelectBetween(low.AsRowRef(), high.AsRowRef()), "selected");
  testing_support::ExpectTypedReadsAsItems(rows.Project(storage.GetAs("picked[s:S,d:D]")), "projected");
}

// A stored text whose zero byte a damaged file lacks reads as the empty text, taken from the
// column as through its handler; its neighbours read whole.
TEST_F(SequenceTest, a_stored_text_without_its_zero_byte_reads_empty_through_typed_reads) {
  const Property s('S', "s");
  testing_support::MemoryFileStrategy written;
  {
    Storage storage(written, StorageMode::kReadWrite);
    View rows = storage.GetAs("rows[s:S]");
    for (const char* text : {"first", "middle", "last"}) {
      Row row;
      row[s].SetString(text);
      rows.AppendRow(row.AsRowRef());
    }
    ASSERT_TRUE(storage.Commit());
  }
  std::vector<uint8_t> bytes = written.File();
  const std::string middle("middle", 7);
  auto at = std::search(bytes.begin(), bytes.end(), middle.begin(), middle.end());
  ASSERT_NE(at, bytes.end());
  at[6] = 'x';
  testing_support::MemoryFileStrategy damaged(bytes);
  Storage storage(damaged, StorageMode::kReadOnly);
  View rows = storage.ViewNamed("rows");
  testing_support::ExpectTypedReadsAsItems(rows, "damaged");
  Bytes scratch;
  const ColumnReader reader(*rows.GetSequence(), s.Id());
  EXPECT_EQ(reader.ReadText(0, scratch), "first");
  EXPECT_EQ(reader.ReadText(1, scratch), "");
  EXPECT_EQ(reader.ReadText(2, scratch), "last");
}

TEST_F(SequenceTest, property_lookup_follows_columns_reordered_by_restructuring) {
  FillAbc();
  Property c('F', "c");
  EXPECT_EQ(table->FindOrAddProperty(c), 2);
  EXPECT_EQ(table->PropertyIndex(a.Id()), 0);  // cached
  auto order = Field::Parse("[c:F,b:S]");
  table->Restructure(*order, true);
  EXPECT_EQ(table->PropertyIndex(c.Id()), 0);
  EXPECT_EQ(table->PropertyIndex(b.Id()), 1);
  EXPECT_EQ(table->PropertyIndex(a.Id()), 2);
  EXPECT_EQ(GetInt(*table, 1, a), 11);
}

}  // namespace
}  // namespace lodex
