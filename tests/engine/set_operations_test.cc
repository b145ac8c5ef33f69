// Set operations on whole rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/view.h"
#include "tests/engine/composite_support.h"

namespace lodex {
namespace {

using testing_support::ColumnText;
using testing_support::Layout;
using testing_support::MakeView;

// The integer column x and the text column name, shared by every view built in this file.
const Property kX('I', "x");
const Property kName('S', "name");

// Builds a one-column view of x with rows in the given order. The inputs below are unsorted (3 1
// 2), yet the expected texts are ascending, so each operation's result is in key order, not base
// order.
View Numbers(std::initializer_list<const char*> values) {
  std::vector<std::vector<std::string>> rows;
  for (const char* value : values) rows.push_back({value});
  return MakeView({kX}, rows);
}

// name becomes the test-name suffix, operation receives both views, and expected is the x column
// as ColumnText prints it.
struct SetCase {
  const char* name;
  std::function<View(const View&, const View&)> operation;
  std::string expected;
};

class SetOperation : public testing::TestWithParam<SetCase> {};

TEST_P(SetOperation, on_one_two_three_and_two_three_four) {
  const SetCase& c = GetParam();
  // With a = {3,1,2} and b = {4,2,3}: union gives 1 2 3 4, intersect keeps 2 3 found in both,
  // different keeps 1 and 4 found in only one, and minus keeps 1, the row of a absent from b. The
  // unique case ignores b and concatenates a with itself, so every row appears twice and Unique
  // collapses them to 1 2 3.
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

// b lists its columns in the other order and writes "ONE" in capitals. (1, one) still matches (1,
// ONE). (2, two) does not match (3, two), because every column of the row must agree, not just the
// name.
TEST(SetOperations, compare_whole_rows_and_texts_without_regard_to_case) {
  View a = MakeView({kX, kName}, {{"1", "one"}, {"2", "two"}});
  View b = MakeView({kName, kX}, {{"ONE", "1"}, {"two", "3"}});
  EXPECT_EQ(ColumnText(a.Intersect(b), kName), "one");
  EXPECT_EQ(ColumnText(a.Minus(b), kName), "two");
  // The union takes the first view's column order.
  EXPECT_EQ(Layout(a.Union(b)), "x:I name:S");
  // (1, one) and (1, ONE) fold into one row, so the union has three x values.
  EXPECT_EQ(ColumnText(a.Union(b), kX), "1 2 3");
}

TEST(SetOperations, rows_repeated_in_one_view_follow_the_counting_rule) {
  // A row twice in the first view and not at all in the second counts as shared.
  View twice = Numbers({"7", "7", "8"});
  // Both views together hold 7 twice, 8 once and 9 once. Intersect keeps rows seen twice, so 7
  // counts as shared even though the second view lacks it. Different keeps rows seen once, giving
  // 8 and 9.
  EXPECT_EQ(ColumnText(twice.Intersect(Numbers({"9"})), kX), "7");
  EXPECT_EQ(ColumnText(twice.Different(Numbers({"9"})), kX), "8 9");
  EXPECT_EQ(ColumnText(twice.Unique(), kX), "7 8");
}

// Rows of (x, name) as plain pairs, for a model of the counting rule.
using PlainRows = std::vector<std::pair<int, std::string>>;

// Lowercases each byte to match the case-insensitive text comparison. The unsigned char cast keeps
// tolower defined for bytes above 127.
std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The distinct rows of `rows` that occur `times` times (any number when 0), in key order, each shown
// as its first occurrence: what grouping a stable sort shows.
PlainRows Counted(const PlainRows& rows, int times) {
  // Maps the key (x, folded name) to a pair of occurrence count and first row seen. try_emplace
  // inserts only on a key's first occurrence, so the stored row keeps that occurrence's original
  // case, while the count rises on every occurrence. The map's ordering gives key order: x first,
  // then folded name.
  std::map<std::pair<int, std::string>, std::pair<int, std::pair<int, std::string>>> groups;
  for (const auto& row : rows) {
    auto [it, fresh] = groups.try_emplace({row.first, Folded(row.second)}, 0, row);
    ++it->second.first;
  }
  PlainRows result;
  for (const auto& [key, group] : groups) {
    // A times of 0 keeps every group. Any other value keeps only groups with exactly that many
    // occurrences.
    if (times == 0 || group.first == times) result.push_back(group.second);
  }
  return result;
}

// a is taken by value, so the caller's rows stay as they were. b's rows follow a's, which keeps
// a's occurrences first.
PlainRows Joined(PlainRows a, const PlainRows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

View ViewOf(const PlainRows& rows) {
  std::vector<std::vector<std::string>> texts;
  for (const auto& [x, name] : rows) texts.push_back({std::to_string(x), name});
  return MakeView({kX, kName}, texts);
}

// Prints each row as "x:name " with a trailing space, so two rows give "1:a 2:b ".
std::string Text(const PlainRows& rows) {
  std::string out;
  for (const auto& [x, name] : rows) out += std::to_string(x) + ":" + name + " ";
  return out;
}

// Reads each row of the view back through a cursor into the same pairs, so views and models print
// the same way.
std::string Text(const View& view) {
  PlainRows rows;
  for (int r = 0; r < view.Size(); ++r) {
    const Cursor at = view.RowAt(r).AsCursor();
    rows.emplace_back(CellRef(at, kX).GetInt(), CellRef(at, kName).GetString());
  }
  return Text(rows);
}

// Random views with repeated rows and names differing only in case, against the counting rule.
TEST(SetOperations, follow_the_counting_rule_on_random_rows) {
  // The fixed seed makes every round repeatable. Sizes run from 0 to 6, so empty views occur, and
  // x from 0 to 2. "a" and "A" give rows that differ only in case.
  std::mt19937 random(17);
  const char* names[] = {"a", "A", "b"};
  for (int round = 0; round < 200; ++round) {
    PlainRows a, b;
    for (PlainRows* rows : {&a, &b}) {
      const int size = static_cast<int>(random() % 7);
      for (int i = 0; i < size; ++i) rows->emplace_back(random() % 3, names[random() % 3]);
    }
    const View va = ViewOf(a);
    const View vb = ViewOf(b);
    // Rows occurring exactly once across both views, which is the model of Different.
    const PlainRows different = Counted(Joined(a, b), 1);
    EXPECT_EQ(Text(va.Unique()), Text(Counted(a, 0)));
    EXPECT_EQ(Text(va.Union(vb)), Text(Counted(Joined(a, b), 0)));
    EXPECT_EQ(Text(va.Intersect(vb)), Text(Counted(Joined(a, b), 2)));
    EXPECT_EQ(Text(va.Different(vb)), Text(different));
    // Joining a with different and keeping rows seen twice models Minus. A row once in a and
    // absent from b is also in different, so it counts 2 and stays. A row in both views is not in
    // different, so it counts 1 and goes. A row only in b counts 1 and goes.
    EXPECT_EQ(Text(va.Minus(vb)), Text(Counted(Joined(a, different), 2))) << "round " << round;
  }
}

}  // namespace
}  // namespace lodex
