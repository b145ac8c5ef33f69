// Renamed views: one property shown under another name and type letter.
#include "engine/query/composite/rename_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

// Both text properties carry the type letter 'S', so renaming kName to kTitle changes only the
// name the column is shown under.
const Property kX('I', "x");
const Property kName('S', "name");
const Property kTitle('S', "title");

// An integer whose four bytes spell `text` in memory order.
std::string AsIntText(const std::string& text) {
  // The int starts at zero and memcpy copies at most its four bytes, so "abc" leaves a zero in the
  // fourth byte while "abcd" fills all four with letters; the decimal text is what MakeView parses
  // back into the int column.
  int32_t value = 0;
  std::memcpy(&value, text.data(), std::min(text.size(), sizeof value));
  return std::to_string(value);
}

// Row 1 holds "b"; setting "B" through title lands in the base's name column, so the rename reads
// and writes the base's own cells rather than a copy.
TEST(Rename, shows_the_property_under_its_new_name_and_writes_through) {
  View base = MakeView({kX, kName}, {{"1", "a"}, {"2", "b"}});
  View renamed = base.Rename(kName, kTitle);
  EXPECT_EQ(Layout(renamed), "x:I title:S");
  EXPECT_EQ(ColumnText(renamed, kTitle), "a b");
  CellRef(renamed.RowAt(1).AsCursor(), kTitle).SetString("B");
  EXPECT_EQ(ColumnText(base, kName), "a B");
}

// One base with a single column `from` and a single row holding `stored`, read back through the
// rename as `to`; `shown` is what ColumnText must give.
struct RetypeCase {
  const char* name;
  Property from;
  std::string stored;  // the base's value, as MakeView reads it
  Property to;
  std::string shown;
};

class RenameToAnotherType : public testing::TestWithParam<RetypeCase> {};

// In the "abcd" case no zero byte ends the text, and the expected "abcd" shows that reading stops
// at the item's four bytes. The one-letter text read as a long is expected to be the character
// code of 'a', built from that short item alone.
TEST_P(RenameToAnotherType, presents_each_item_within_its_own_size) {
  const RetypeCase& c = GetParam();
  View base = MakeView({c.from}, {{c.stored}});
  View renamed = base.Rename(c.from, c.to);
  EXPECT_EQ(ColumnText(renamed, c.to), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameToAnotherType,
    testing::Values(
        RetypeCase{"int_with_a_zero_byte_as_text", Property('I', "n"), AsIntText("abc"),
                   Property('S', "t"), "abc"},
        RetypeCase{"int_without_a_zero_byte_as_text", Property('I', "n"), AsIntText("abcd"),
                   Property('S', "t"), "abcd"},
        RetypeCase{"short_text_as_long", Property('S', "t"), "a", Property('L', "l"),
                   std::to_string('a')},
        RetypeCase{"text_as_subview", Property('S', "t"), "abcdefg", Property('V', "v"), "[]"},
        RetypeCase{"text_as_bytes", Property('S', "t"), "ab", Property('B', "b"), "<616200>"}),
    [](const auto& info) { return info.param.name; });

// A subview cannot go into the base's text column, so the write through the 'V' rename changes
// nothing and the base still holds "a".
TEST(Rename, a_value_the_stored_column_cannot_take_is_not_written) {
  View base = MakeView({kName}, {{"a"}});
  View renamed = base.Rename(kName, Property('V', "sub"));
  View sub = MakeView({kX}, {{"1"}});
  CellRef(renamed.RowAt(0).AsCursor(), Property('V', "sub")).SetView(sub);
  EXPECT_EQ(ColumnText(base, kName), "a");
}

// Copies the object representation of `value`, for example 8 bytes for an int64_t or a double, so
// a case can hand Write an item of exactly the shown type's size.
template <typename T>
std::string Raw(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A value written through the renamed property, of its type, into the base's x:I holding 7.
struct WriteThroughCase {
  const char* name;
  Property shown;
  std::string item;  // the written item, of the shown type
  WriteResult result;
  std::string stored;  // the base's x afterwards
};

class WriteThroughToAnotherType : public testing::TestWithParam<WriteThroughCase> {};

TEST_P(WriteThroughToAnotherType, converts_by_value_into_the_base_column_or_refuses_with_the_reason) {
  const WriteThroughCase& c = GetParam();
  View base = MakeView({kX}, {{"7"}});
  View renamed = base.Rename(kX, c.shown);
  const CellRef cell(renamed.RowAt(0).AsCursor(), c.shown);
  // The text items are built with their terminating zero counted, for example "99" as 3 bytes and
  // "6000000000" as 11.
  EXPECT_EQ(cell.Write(Bytes(c.item.data(), static_cast<int32_t>(c.item.size()), true)), c.result);
  EXPECT_EQ(ColumnText(base, kX), c.stored);
}

// Text "99" parses to 99 and is stored. "abc" is no number, and 6000000000 is above INT32_MAX of
// 2147483647, so both leave 7 in place with their own reason. The long -42 fits an int, and the
// double 2.5 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteThroughToAnotherType,
    testing::Values(
        WriteThroughCase{"text_of_a_number", Property('S', "t"), std::string("99", 3), WriteResult::kStored, "99"},
        WriteThroughCase{"text_of_no_number", Property('S', "t"), std::string("abc", 4), WriteResult::kNotConvertible,
                         "7"},
        WriteThroughCase{"text_beyond_an_int", Property('S', "t"), std::string("6000000000", 11),
                         WriteResult::kIntegerTooLarge, "7"},
        WriteThroughCase{"long_within_an_int", Property('L', "l"), Raw(int64_t{-42}), WriteResult::kStored, "-42"},
        WriteThroughCase{"long_beyond_an_int", Property('L', "l"), Raw(int64_t{6000000000LL}),
                         WriteResult::kIntegerTooLarge, "7"},
        WriteThroughCase{"fraction", Property('D', "d"), Raw(2.5), WriteResult::kNotConvertible, "7"}),
    [](const auto& info) { return info.param.name; });

// A rename of a rename passes the refusal of the base further down up to the writer.
TEST(Rename, a_refusal_below_another_computed_view_reaches_the_writer) {
  View base = MakeView({kX}, {{"7"}});
  // The chain is int x shown as text t, then t shown as long l, so a write to l passes through the
  // text layer before it reaches the int column.
  View twice = base.Rename(kX, Property('S', "t")).Rename(Property('S', "t"), Property('L', "l"));
  const CellRef cell(twice.RowAt(0).AsCursor(), Property('L', "l"));
  // 6000000000 gets past the text layer, but the int column below refuses it, and that reason
  // comes back unchanged through both renames.
  EXPECT_EQ(cell.Write(Bytes(Raw(int64_t{6000000000LL}).data(), 8, true)), WriteResult::kIntegerTooLarge);
  // After the refusal the same cell still takes a value that fits, and 12 reaches the base.
  EXPECT_EQ(cell.Write(Bytes(Raw(int64_t{12}).data(), 8, true)), WriteResult::kStored);
  EXPECT_EQ(ColumnText(base, kX), "12");
}

}  // namespace
}  // namespace lodex
