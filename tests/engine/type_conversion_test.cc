// Changing a column's type letter: each item converts to the new type, what is read right after the
// change is what a commit and a reopen give back, and no other column changes.
#include "engine/table/type_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::MemoryFileStrategy;

using Input = std::variant<int64_t, double, std::string>;

// The item of a column of `type` holding `value`, as the handlers pass it: numbers as their 4 or 8
// bytes, texts with their terminating zero byte.
std::string Encode(char type, const Input& value) {
  std::string bytes;
  // Copies the number's in-memory bytes, so the item has the host's byte order and sizeof picks
  // the width: 4 bytes for int32_t and float, 8 for int64_t and double.
  auto raw = [&bytes](auto number) { bytes.assign(reinterpret_cast<const char*>(&number), sizeof number); };
  switch (type) {
    // Narrowed to 32 bits, so an 'I' input has to fit an int32_t for the item to hold the same
    // number; values that do not fit are given as 'L' or 'S' inputs instead.
    case 'I': raw(static_cast<int32_t>(std::get<int64_t>(value))); break;
    case 'L': raw(std::get<int64_t>(value)); break;
    // The double is rounded to the nearest float here, so 0.1 is stored inexactly; the 'S' case
    // still expects "0.1" because the text is the shortest form that reads back as that float.
    case 'F': raw(static_cast<float>(std::get<double>(value))); break;
    case 'D': raw(std::get<double>(value)); break;
    // std::get throws if the variant holds another alternative, so each case must pair its type
    // letter with the matching alternative: integers for 'I' and 'L', doubles for 'F' and 'D',
    // strings for the rest.
    case 'S': bytes = std::get<std::string>(value) + '\0'; break;
    // 'B' and 'V' items are the string's bytes as they are, with no terminating zero; the subview
    // cases pass eight zero bytes.
    default: bytes = std::get<std::string>(value); break;
  }
  return bytes;
}

// One ConvertItem case: `value` is read as a `from` item and converted to a `to` item.
struct ItemCase {
  const char* name;
  char from;
  Input value;
  char to;
  // Nothing when the value does not convert.
  std::optional<Input> expected;
};

class ConvertItemTest : public testing::TestWithParam<ItemCase> {};

TEST_P(ConvertItemTest, converts_or_refuses) {
  const ItemCase& c = GetParam();
  const std::string in = Encode(c.from, c.value);
  // Filled with nine known bytes first, so a refusal can be shown to leave the output as it was.
  Bytes out(std::string_view("untouched").data(), 9, true);
  const bool converted = ConvertItem(Bytes(in.data(), static_cast<int32_t>(in.size()), true), c.from, c.to, out);
  // Conversion succeeds exactly when the case has an expected value.
  ASSERT_EQ(converted, c.expected.has_value());
  const std::string got(reinterpret_cast<const char*>(out.Contents()), out.Size());
  // On success the output must be the target type's encoding, e.g. 'F' 2.0 into 'S' gives the four
  // bytes "2.0" plus a zero.
  EXPECT_EQ(got, c.expected ? Encode(c.to, *c.expected) : std::string("untouched"));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ConvertItem truncates a fractional text ("-7.9" gives -7 as 'L') and ends bytes at their first
// zero when making text, but it refuses out-of-range numbers, NaN into an integer, non-decimal
// text and anything into or out of a subview.
INSTANTIATE_TEST_SUITE_P(
    Items, ConvertItemTest,
    testing::Values(
        ItemCase{"whole_float_reads_as_floating_text", 'F', 2.0, 'S', std::string("2.0")},
        ItemCase{"float_text_is_its_shortest_form", 'F', 0.1, 'S', std::string("0.1")},
        ItemCase{"large_double_text_has_an_exponent", 'D', 1e20, 'B', std::string("1e+20")},
        ItemCase{"infinity_stays_infinite", 'D', kInf, 'F', kInf},
        ItemCase{"nan_is_no_integer", 'D', kNaN, 'I', std::nullopt},
        ItemCase{"lowest_int_fits", 'D', -2147483648.0, 'I', int64_t{-2147483648LL}},
        ItemCase{"two_to_the_31_does_not_fit", 'D', 2147483648.0, 'I', std::nullopt},
        ItemCase{"two_to_the_63_does_not_fit", 'D', 9223372036854775808.0, 'L', std::nullopt},
        ItemCase{"double_beyond_float_range", 'D', 1e300, 'F', std::nullopt},
        ItemCase{"long_beyond_int_range", 'L', int64_t{-2147483649LL}, 'I', std::nullopt},
        ItemCase{"text_beyond_int_range", 'S', std::string("-2147483649"), 'I', std::nullopt},
        ItemCase{"text_beyond_int_fits_a_long", 'S', std::string("-2147483649"), 'L', int64_t{-2147483649LL}},
        ItemCase{"text_with_a_plus_sign", 'S', std::string("+5"), 'I', int64_t{5}},
        ItemCase{"text_of_a_float_truncates", 'S', std::string("-7.9"), 'L', int64_t{-7}},
        ItemCase{"text_with_an_exponent", 'B', std::string("1e3"), 'I', int64_t{1000}},
        ItemCase{"hexadecimal_is_no_decimal_text", 'S', std::string("0x10"), 'I', std::nullopt},
        ItemCase{"empty_text_is_no_number", 'S', std::string(""), 'D', std::nullopt},
        ItemCase{"trailing_garbage_is_no_number", 'S', std::string("12abc"), 'F', std::nullopt},
        ItemCase{"bytes_end_at_a_zero_as_text", 'B', std::string("3\0x", 3), 'S', std::string("3")},
        ItemCase{"empty_bytes_are_the_empty_text", 'B', std::string(""), 'S', std::string("")},
        ItemCase{"no_number_into_a_subview", 'I', int64_t{1}, 'V', std::nullopt},
        ItemCase{"no_subview_into_a_number", 'V', std::string(8, '\0'), 'I', std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A value written into a column of another type: the equal value of the column's type, or a
// refusal that names why, never another value.
struct WriteCase {
  const char* name;
  char from;
  Input value;
  char to;
  // The outcome ConvertForWrite must report; only kStored comes with an output.
  WriteResult result;
  // The converted item when stored; nothing for an empty item (the column's default).
  std::optional<Input> expected;
};

class ConvertForWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ConvertForWriteTest, gives_the_equal_value_or_the_reason_it_has_none) {
  const WriteCase& c = GetParam();
  const std::string in = Encode(c.from, c.value);
  Bytes out(std::string_view("untouched").data(), 9, true);
  // The third argument of Bytes is passed as true everywhere in this file, both for the input and
  // for the prefilled output.
  EXPECT_EQ(ConvertForWrite(Bytes(in.data(), static_cast<int32_t>(in.size()), true), c.from, c.to, out), c.result);
  const std::string got(reinterpret_cast<const char*>(out.Contents()), out.Size());
  // Every refusal, whatever its reason, must leave the prefilled output unchanged.
  if (c.result != WriteResult::kStored) {
    EXPECT_EQ(got, "untouched");
  } else {
    // A stored case without an expected value must produce an empty item, e.g. the empty text
    // written into an 'I' column.
    EXPECT_EQ(got, c.expected ? Encode(c.to, *c.expected) : std::string());
  }
}

// Unlike ConvertItem, writing refuses a fraction into an integer ("2.5" gives kNotConvertible)
// instead of truncating it, and it separates numbers too large for the column (kIntegerTooLarge,
// kFloatTooLarge) from values that are no number at all; infinity fits a float column, NaN does
// not fit a long.
INSTANTIATE_TEST_SUITE_P(
    Writes, ConvertForWriteTest,
    testing::Values(
        WriteCase{"long_within_an_int", 'L', int64_t{-2147483648LL}, 'I', WriteResult::kStored, int64_t{-2147483648LL}},
        WriteCase{"long_beyond_an_int", 'L', int64_t{5000000000LL}, 'I', WriteResult::kIntegerTooLarge, {}},
        WriteCase{"int_into_a_long", 'I', int64_t{-7}, 'L', WriteResult::kStored, int64_t{-7}},
        WriteCase{"whole_double_into_an_int", 'D', 2.0, 'I', WriteResult::kStored, int64_t{2}},
        WriteCase{"fraction_into_an_int", 'D', 2.5, 'I', WriteResult::kNotConvertible, {}},
        WriteCase{"double_beyond_a_long", 'D', 1e19, 'L', WriteResult::kIntegerTooLarge, {}},
        WriteCase{"infinity_into_an_int", 'F', kInf, 'I', WriteResult::kNotConvertible, {}},
        WriteCase{"nan_into_a_long", 'D', kNaN, 'L', WriteResult::kNotConvertible, {}},
        WriteCase{"text_of_an_integer", 'S', std::string(" 42 "), 'I', WriteResult::kStored, int64_t{42}},
        WriteCase{"text_of_a_fraction_is_no_integer", 'S', std::string("2.5"), 'I', WriteResult::kNotConvertible, {}},
        WriteCase{"text_beyond_an_int", 'S', std::string("5000000000"), 'I', WriteResult::kIntegerTooLarge, {}},
        WriteCase{"text_beyond_a_long", 'B', std::string("-99999999999999999999"), 'L',
                  WriteResult::kIntegerTooLarge, {}},
        WriteCase{"word_is_no_number", 'S', std::string("abc"), 'D', WriteResult::kNotConvertible, {}},
        WriteCase{"empty_text_is_the_default", 'S', std::string(""), 'I', WriteResult::kStored, {}},
        WriteCase{"double_into_a_float", 'D', 2.5, 'F', WriteResult::kStored, 2.5},
        WriteCase{"double_beyond_a_float", 'D', 1e39, 'F', WriteResult::kFloatTooLarge, {}},
        WriteCase{"negative_double_beyond_a_float", 'D', -1e39, 'F', WriteResult::kFloatTooLarge, {}},
        WriteCase{"infinity_into_a_float", 'D', -kInf, 'F', WriteResult::kStored, -kInf},
        WriteCase{"text_beyond_a_float", 'S', std::string("1e39"), 'F', WriteResult::kFloatTooLarge, {}},
        WriteCase{"text_beyond_a_double", 'S', std::string("1e400"), 'D', WriteResult::kFloatTooLarge, {}},
        WriteCase{"long_into_a_double", 'L', int64_t{5000000000LL}, 'D', WriteResult::kStored, 5e9},
        WriteCase{"int_as_text", 'I', int64_t{12852}, 'S', WriteResult::kStored, std::string("12852")},
        WriteCase{"double_as_bytes", 'D', 2.5, 'B', WriteResult::kStored, std::string("2.5")},
        WriteCase{"bytes_as_text", 'B', std::string("Cy"), 'S', WriteResult::kStored, std::string("Cy")},
        WriteCase{"bytes_with_a_zero_byte_are_no_text", 'B', std::string("C\0y", 3), 'S',
                  WriteResult::kNotConvertible, {}},
        WriteCase{"text_as_bytes", 'S', std::string("Cy"), 'B', WriteResult::kStored, std::string("Cy")},
        WriteCase{"same_type_is_copied", 'I', int64_t{5}, 'I', WriteResult::kStored, int64_t{5}},
        WriteCase{"no_number_into_a_subview", 'I', int64_t{1}, 'V', WriteResult::kNotConvertible, {}},
        WriteCase{"not_even_the_empty_text_into_a_subview", 'S', std::string(""), 'V', WriteResult::kNotConvertible,
                  {}},
        WriteCase{"no_subview_into_a_number", 'V', std::string(8, '\0'), 'I', WriteResult::kNotConvertible, {}}),
    [](const auto& info) { return info.param.name; });

// Two values of each type, written into a column of that type.
const std::map<char, std::vector<Input>>& Sources() {
  // Built once, on the first call. In most types the second value fails to convert to some other
  // type, so the expectations below show what a column reads for an item that does not convert.
  static const std::map<char, std::vector<Input>> sources = {
      {'I', {int64_t{107}, int64_t{-5}}},
      {'L', {int64_t{-7}, int64_t{3000000000LL}}},
      {'F', {2.5, -0.75}},
      {'D', {-3.75, 1e300}},
      {'S', {std::string(" 12 "), std::string("hello")}},
      {'B', {std::string("17"), std::string("a\0b", 3)}},
  };
  return sources;
}

struct TypeChange {
  char from;
  // Given in the dump's form: numbers bare, texts quoted, bytes as hex inside angle brackets.
  char to;
  // The two source values as the new column reads them (in the form of the test's view dump).
  std::vector<std::string> expected;
};

// 'S' values go through SetString, without the zero byte Encode adds; all other types are set as
// their raw encoded bytes. An ASSERT failure in this helper returns from the helper only.
void Write(const CellRef& cell, char type, const Input& value) {
  const std::string bytes = Encode(type, value);
  if (type == 'S') {
    ASSERT_TRUE(cell.SetString(std::get<std::string>(value)));
  } else {
    ASSERT_TRUE(cell.Set(Bytes(bytes.data(), static_cast<int32_t>(bytes.size()), true)));
  }
}

// Builds a description such as "v[k:I,a:L,z:S]", in which only the middle column's letter varies.
std::string Description(char type) { return std::string("v[k:I,a:") + type + ",z:S]"; }

class ColumnTypeChange : public testing::TestWithParam<TypeChange> {};

TEST_P(ColumnTypeChange, converts_the_column_alone_and_reads_the_same_after_commit_and_reopen) {
  const TypeChange& c = GetParam();
  MemoryFileStrategy file;
  Storage storage(file, kReadWrite);
  View view = storage.GetAs(Description(c.from));
  const std::vector<Input>& values = Sources().at(c.from);
  for (size_t i = 0; i < values.size(); ++i) {
    Row row;
    // k holds the row's index, so each row can be matched to its source value in the dump.
    row[Property('I', "k")].SetInt(static_cast<int32_t>(i));
    Write(row[Property(c.from, "a")], c.from, values[i]);
    // z must read back unchanged after the conversion, which shows that only column a changed.
    row[Property('S', "z")].SetString("keep" + std::to_string(i));
    view.AppendRow(row.AsRowRef());
  }
  // A second view with one empty row; its dump is taken now and compared after the reopen to show
  // that the type change left other views alone.
  storage.GetAs("w[b:S]").AppendRow(Row().AsRowRef());
  ASSERT_TRUE(storage.Commit());
  const std::string other = Dump(storage.ViewNamed("w"));

  std::string expected = "[";
  for (size_t i = 0; i < c.expected.size(); ++i) {
    // For two rows this gives "[(k=0;a=…;z='keep0';)(k=1;a=…;z='keep1';)]".
    expected += "(k=" + std::to_string(i) + ";a=" + c.expected[i] + ";z='keep" + std::to_string(i) + "';)";
  }
  expected += "]";

  // Asking for the view under the description with the new letter is the step that changes the
  // column's type; what is read at once must already equal what the commit and the reopen give
  // back.
  EXPECT_EQ(Dump(storage.GetAs(Description(c.to))), expected) << "right after the change";
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(Dump(storage.ViewNamed("v")), expected) << "after the commit";
  MemoryFileStrategy reopened(file.File());
  Storage again(reopened, kReadOnly);
  // substr(2, 11) drops the leading "v[" and keeps "k:I,a:X,z:S", which is exactly 11 characters
  // long.
  EXPECT_EQ(again.Describe("v"), Description(c.to).substr(2, 11));
  EXPECT_EQ(Dump(again.ViewNamed("v")), expected) << "after reopening";
  EXPECT_EQ(Dump(again.ViewNamed("w")), other);
  // A reopened file that reads the right values must also not be flagged as damaged.
  EXPECT_FALSE(again.IsDamaged());
}

// Values that cannot convert read as 0: 3000000000 into 'I', 1e300 into 'F', "hello" into any
// number. Floating values truncate toward zero, so -3.75 reads -3 and -0.75 reads 0. Text may have
// surrounding spaces (" 12 " reads 12), and "a\0b" becomes the text 'a'. Byte columns hold the
// number's text, so 107 becomes <313037>. Each test is named from its two letters, e.g. I_to_L.
INSTANTIATE_TEST_SUITE_P(
    EveryPair, ColumnTypeChange,
    testing::Values(
        TypeChange{'I', 'L', {"107", "-5"}},
        TypeChange{'I', 'F', {"107", "-5"}},
        TypeChange{'I', 'D', {"107", "-5"}},
        TypeChange{'I', 'S', {"'107'", "'-5'"}},
        TypeChange{'I', 'B', {"<313037>", "<2d35>"}},
        TypeChange{'L', 'I', {"-7", "0"}},
        TypeChange{'L', 'F', {"-7", "3e+09"}},
        TypeChange{'L', 'D', {"-7", "3000000000"}},
        TypeChange{'L', 'S', {"'-7'", "'3000000000'"}},
        TypeChange{'L', 'B', {"<2d37>", "<33303030303030303030>"}},
        TypeChange{'F', 'I', {"2", "0"}},
        TypeChange{'F', 'L', {"2", "0"}},
        TypeChange{'F', 'D', {"2.5", "-0.75"}},
        TypeChange{'F', 'S', {"'2.5'", "'-0.75'"}},
        TypeChange{'F', 'B', {"<322e35>", "<2d302e3735>"}},
        TypeChange{'D', 'I', {"-3", "0"}},
        TypeChange{'D', 'L', {"-3", "0"}},
        TypeChange{'D', 'F', {"-3.75", "0"}},
        TypeChange{'D', 'S', {"'-3.75'", "'1e+300'"}},
        TypeChange{'D', 'B', {"<2d332e3735>", "<31652b333030>"}},
        TypeChange{'S', 'I', {"12", "0"}},
        TypeChange{'S', 'L', {"12", "0"}},
        TypeChange{'S', 'F', {"12", "0"}},
        TypeChange{'S', 'D', {"12", "0"}},
        TypeChange{'S', 'B', {"<20313220>", "<68656c6c6f>"}},
        TypeChange{'B', 'I', {"17", "0"}},
        TypeChange{'B', 'L', {"17", "0"}},
        TypeChange{'B', 'F', {"17", "0"}},
        TypeChange{'B', 'D', {"17", "0"}},
        TypeChange{'B', 'S', {"'17'", "'a'"}}),
    [](const auto& info) { return std::string(1, info.param.from) + "_to_" + info.param.to; });

}  // namespace
}  // namespace lodex
