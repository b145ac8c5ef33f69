// Renamed views: one property shown under another name and type letter.
#include "engine/composite/rename_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/row.h"
#include "engine/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

const Property kX('I', "x");
const Property kName('S', "name");
const Property kTitle('S', "title");

// An integer whose four bytes spell `text` in memory order.
std::string AsIntText(const std::string& text) {
  int32_t value = 0;
  std::memcpy(&value, text.data(), std::min(text.size(), sizeof value));
  return std::to_string(value);
}

TEST(Rename, shows_the_property_under_its_new_name_and_writes_through) {
  View base = MakeView({kX, kName}, {{"1", "a"}, {"2", "b"}});
  View renamed = base.Rename(kName, kTitle);
  EXPECT_EQ(Layout(renamed), "x:I title:S");
  EXPECT_EQ(ColumnText(renamed, kTitle), "a b");
  CellRef(renamed.RowAt(1).AsCursor(), kTitle).SetString("B");
  EXPECT_EQ(ColumnText(base, kName), "a B");
}

struct RetypeCase {
  const char* name;
  Property from;
  std::string stored;  // the base's value, as MakeView reads it
  Property to;
  std::string shown;
};

class RenameToAnotherType : public testing::TestWithParam<RetypeCase> {};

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

TEST(Rename, a_value_the_stored_column_cannot_take_is_not_written) {
  View base = MakeView({kName}, {{"a"}});
  View renamed = base.Rename(kName, Property('V', "sub"));
  View sub = MakeView({kX}, {{"1"}});
  CellRef(renamed.RowAt(0).AsCursor(), Property('V', "sub")).SetView(sub);
  EXPECT_EQ(ColumnText(base, kName), "a");
}

}  // namespace
}  // namespace lodex
