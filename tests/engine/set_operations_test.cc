// Set operations on whole rows.
#include <gtest/gtest.h>

#include <functional>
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

View Numbers(std::initializer_list<const char*> values) {
  std::vector<std::vector<std::string>> rows;
  for (const char* value : values) rows.push_back({value});
  return MakeView({kX}, rows);
}

struct SetCase {
  const char* name;
  std::function<View(const View&, const View&)> operation;
  std::string expected;
};

class SetOperation : public testing::TestWithParam<SetCase> {};

TEST_P(SetOperation, on_one_two_three_and_two_three_four) {
  const SetCase& c = GetParam();
  View result = c.operation(Numbers({"3", "1", "2"}), Numbers({"4", "2", "3"}));
  EXPECT_EQ(Layout(result), "x:I");
  EXPECT_EQ(ColumnText(result, kX), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetOperation,
    testing::Values(SetCase{"unique", [](const View& a, const View&) { return a.Concat(a).Unique(); },
                            "1 2 3"},
                    SetCase{"union", [](const View& a, const View& b) { return a.Union(b); }, "1 2 3 4"},
                    SetCase{"intersect", [](const View& a, const View& b) { return a.Intersect(b); },
                            "2 3"},
                    SetCase{"different", [](const View& a, const View& b) { return a.Different(b); },
                            "1 4"},
                    SetCase{"minus", [](const View& a, const View& b) { return a.Minus(b); }, "1"}),
    [](const auto& info) { return info.param.name; });

TEST(SetOperations, compare_whole_rows_and_texts_without_regard_to_case) {
  View a = MakeView({kX, kName}, {{"1", "one"}, {"2", "two"}});
  View b = MakeView({kName, kX}, {{"ONE", "1"}, {"two", "3"}});
  EXPECT_EQ(ColumnText(a.Intersect(b), kName), "one");
  EXPECT_EQ(ColumnText(a.Minus(b), kName), "two");
  EXPECT_EQ(Layout(a.Union(b)), "x:I name:S");
  EXPECT_EQ(ColumnText(a.Union(b), kX), "1 2 3");
}

TEST(SetOperations, rows_repeated_in_one_view_follow_the_counting_rule) {
  // A row twice in the first view and not at all in the second counts as shared.
  View twice = Numbers({"7", "7", "8"});
  EXPECT_EQ(ColumnText(twice.Intersect(Numbers({"9"})), kX), "7");
  EXPECT_EQ(ColumnText(twice.Different(Numbers({"9"})), kX), "8 9");
  EXPECT_EQ(ColumnText(twice.Unique(), kX), "7 8");
}

}  // namespace
}  // namespace lodex
