/*
 * Tests of the number handler behind table columns, run through tables built by the shared test
 * helpers. Integer columns shrink their stored width to fit their values, while long and double
 * columns keep eight bytes. The tests also cover float comparison, zero padding of short values,
 * and values surviving a commit and reload. They finish with byte flipping and the fallback for
 * unknown type letters.
 */
#include "engine/table/number_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memory_file_strategy.h"
#include "stored_table_support.h"

namespace lodex {
namespace {

using testing_support::CommitEntry;
using testing_support::GetInt;
using testing_support::MemoryFileStrategy;
using testing_support::NewTable;
using testing_support::OneRow;
using testing_support::Reloaded;
using testing_support::SetInt;

// A value stored in row 1 of a three-row integer column, and the ItemSize(0) the column must then
// report.
struct WidthCase {
  int32_t value;
  int itemSize;
};

class IntItemSize : public ::testing::TestWithParam<WidthCase> {};

// Rows 0 and 2 are never set, so the column's width follows row 1 alone, and row 2 must still read
// 0 after any widening.
TEST_P(IntItemSize, reports_bytes_per_value_or_minus_the_bits_below_a_byte) {
  auto table = NewTable();
  table->Resize(3);
  Property i('I', "i");
  SetInt(*table, 1, i, GetParam().value);
  Handler& column = table->HandlerAt(table->FindOrAddProperty(i));
  EXPECT_EQ(column.ItemSize(0), GetParam().itemSize);
  EXPECT_EQ(GetInt(*table, 1, i), GetParam().value);
  EXPECT_EQ(GetInt(*table, 2, i), 0);
}

// Per the cases: 15 needs 4 bits, so -4; -1 needs a signed byte, so 1; 128 and -129 just miss a
// signed byte, so 2.
INSTANTIATE_TEST_SUITE_P(Widths, IntItemSize,
                         ::testing::Values(WidthCase{0, 0}, WidthCase{1, -1}, WidthCase{3, -2},
                                           WidthCase{15, -4}, WidthCase{-1, 1}, WidthCase{128, 2},
                                           WidthCase{-129, 2}, WidthCase{40000, 4}),
                         [](const auto& info) {
                           // Test names may not hold '-', so -129 is named "minus129".
                           int32_t value = info.param.value;
                           return (value < 0 ? "minus" : "value") + std::to_string(value < 0 ? -value : value);
                         });

// Unlike integer columns, an all-zero 'L' or 'D' column still reports 8, and an unset row reads as
// eight zero bytes.
TEST(NumberHandler, long_and_double_columns_keep_eight_bytes_per_value) {
  auto table = NewTable();
  table->Resize(2);
  for (char type : {'L', 'D'}) {
    Property prop(type, std::string(1, type));
    Handler& column = table->HandlerAt(table->FindOrAddProperty(prop));
    EXPECT_EQ(column.ItemSize(0), 8);
    int length = 0;
    const uint8_t* value = column.Get(1, length);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(std::vector<uint8_t>(value, value + 8), std::vector<uint8_t>(8, 0));
  }
}

// Negative values are used because comparing their raw IEEE bits would not give float order, so
// -2.5 against -3.0 must come out positive.
TEST(NumberHandler, float_columns_compare_as_floats) {
  auto table = NewTable();
  table->Resize(1);
  Property f('F', "f");
  float stored = -2.5f;
  table->SetValue(0, f, Bytes(&stored, 4, true));
  Handler& column = table->HandlerAt(table->FindOrAddProperty(f));
  float smaller = -3.0f;
  float larger = 1.0f;
  EXPECT_GT(column.CompareAt(0, Bytes(&smaller, 4, true)), 0);
  EXPECT_LT(column.CompareAt(0, Bytes(&larger, 4, true)), 0);
}

// Only one byte is stored; starting from -1 shows that all eight bytes read back are filled,
// giving 7.
TEST(NumberHandler, a_short_value_is_read_as_zero_padded) {
  auto table = NewTable();
  table->Resize(1);
  Property l('L', "l");
  uint8_t one = 7;
  table->SetValue(0, l, Bytes(&one, 1, true));
  Bytes item;
  ASSERT_TRUE(table->GetValue(0, l.Id(), item));
  int64_t value = -1;
  std::memcpy(&value, item.Contents(), 8);
  EXPECT_EQ(value, 7);
}

// -70000 needs all four bytes and -(1 << 40) more than 32 bits. 'other', index 4 in the
// description, is never written.
TEST(NumberHandler, values_of_every_type_survive_a_commit_and_reload) {
  MemoryFileStrategy file;
  const char* description = "t[i:I,f:F,l:L,d:D,other:I]";
  SequenceRef<HandlerSequence> root(HandlerSequence::CreateRoot(std::make_unique<Persist>(file, kReadOnly)));
  EXPECT_TRUE(root->SetStructure(description));
  SequenceRef<HandlerSequence> table(HandlerSequence::CreateSubview(*root, 0));
  table->Resize(3);
  const int32_t i = -70000;
  const float f = 1.5f;
  const int64_t l = -(int64_t{1} << 40);
  const double d = 6.25;
  table->SetValue(2, Property('I', "i"), Bytes(&i, 4, true));
  table->SetValue(2, Property('F', "f"), Bytes(&f, 4, true));
  table->SetValue(2, Property('L', "l"), Bytes(&l, 8, true));
  table->SetValue(2, Property('D', "d"), Bytes(&d, 8, true));
  Reloaded reloaded(file, description, CommitEntry(file, *table));
  HandlerSequence& again = reloaded.Table();
  ASSERT_EQ(again.RowCount(), 3);
  Bytes item;
  ASSERT_TRUE(again.GetValue(2, Property('I', "i").Id(), item));
  EXPECT_EQ(std::memcmp(item.Contents(), &i, 4), 0);
  ASSERT_TRUE(again.GetValue(2, Property('F', "f").Id(), item));
  EXPECT_EQ(std::memcmp(item.Contents(), &f, 4), 0);
  ASSERT_TRUE(again.GetValue(2, Property('L', "l").Id(), item));
  EXPECT_EQ(std::memcmp(item.Contents(), &l, 8), 0);
  ASSERT_TRUE(again.GetValue(2, Property('D', "d").Id(), item));
  EXPECT_EQ(std::memcmp(item.Contents(), &d, 8), 0);
  EXPECT_EQ(GetInt(again, 0, Property('I', "other")), 0);
  EXPECT_EQ(again.HandlerAt(4).ItemSize(0), 0);  // an all-zero column stores no bytes at all
}

// Each 4-byte value has its bytes reversed, so 0x01020304 reads as 0x04030201.
TEST(NumberHandler, flipping_bytes_reverses_each_wide_value) {
  auto table = NewTable();
  table->Resize(2);
  Property wide('I', "wide");
  Property narrow('I', "narrow");
  SetInt(*table, 0, wide, 0x01020304);
  SetInt(*table, 1, narrow, 100);
  table->HandlerAt(table->FindOrAddProperty(wide)).FlipBytes();
  table->HandlerAt(table->FindOrAddProperty(narrow)).FlipBytes();
  EXPECT_EQ(GetInt(*table, 0, wide), 0x04030201);
  EXPECT_EQ(GetInt(*table, 1, narrow), 100);  // 8-bit values have no byte order
}

// A type letter the handler does not know is stored as an 'I' column, which then holds integers as
// usual.
TEST(NumberHandler, unknown_type_letters_get_an_integer_column) {
  auto table = NewTable();
  table->Resize(1);
  Property odd('Q', "odd");
  int k = table->FindOrAddProperty(odd);
  EXPECT_EQ(table->HandlerAt(k).PropertyOf().Type(), 'I');
  SetInt(*table, 0, odd, 12);
  EXPECT_EQ(GetInt(*table, 0, odd), 12);
}

}  // namespace
}  // namespace lodex
