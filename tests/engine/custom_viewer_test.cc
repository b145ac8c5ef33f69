// The frame of computed views: a viewer wrapped in a custom sequence.
#include "engine/query/composite/custom_viewer.h"

#include <gtest/gtest.h>

#include <memory>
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

// kOther is not in the viewer's column layout, so its cells never reach ReadCell or WriteCell.
const Property kN('I', "n");
const Property kText('S', "text");
const Property kOther('I', "other");

// What the fixture viewer saw and answers: its rows are numbers, shown as n and as a long text.
struct Record {
  // The lookup fields set what KeyLookup answers. A count of -1 makes it name every current row
  // starting at lookupFirst.
  explicit Record(std::vector<int> rows, int first = 0, int count = -1)
      : numbers(std::move(rows)), lookupFirst(first), lookupCount(count) {}

  std::vector<int> numbers;
  // Each write is logged as "row:col:byte size", e.g. "1:0:4" for a 4-byte int written to column 0
  // of row 1.
  std::vector<std::string> writes;
  int lookupFirst;
  int lookupCount;  // -1: all rows
};

std::string LongText(int n) { return "number " + std::to_string(n) + " spelt out at length"; }

// Every answer is read from the Record, which is held by reference, so changes a test makes to the
// record after the view is built show at once (the push_back of 7 makes Size 4).
class NumbersViewer : public CustomViewer {
 public:
  explicit NumbersViewer(Record& record) : record_(record) {}

  View ColumnLayout() override { return MakeView({kN, kText}, {}); }
  int CountRows() override { return static_cast<int>(record_.numbers.size()); }
  // The key is ignored: the answer is the first row, and count is filled in through the reference.
  int KeyLookup(const Cursor&, int& count) override {
    count = record_.lookupCount < 0 ? CountRows() : record_.lookupCount;
    return record_.lookupFirst;
  }
  // Column 0 is the 4-byte int, and any other column is the text with its terminating zero, so the
  // text's item size is its length + 1. Rows outside 0..CountRows()-1 fail.
  bool ReadCell(int row, int col, Bytes& out) override {
    if (row < 0 || row >= CountRows()) return false;
    const int n = record_.numbers[row];
    if (col == 0) {
      out = Bytes(&n, sizeof n, true);
    } else {
      const std::string text = LongText(n);
      out = Bytes(text.c_str(), static_cast<int32_t>(text.size() + 1), true);
    }
    return true;
  }
  bool WriteCell(int row, int col, const Bytes& value) override {
    record_.writes.push_back(std::to_string(row) + ":" + std::to_string(col) + ":" +
                             std::to_string(value.Size()));
    return true;
  }

 private:
  Record& record_;
};

// The view owns the viewer, which refers to `record`, so the record must outlive the view.
View NumbersView(Record& record) { return View(std::make_unique<NumbersViewer>(record)); }

TEST(CustomSequence, shows_the_viewer_layout_rows_and_cells) {
  Record record({3, 1, 2});
  View view = NumbersView(record);
  EXPECT_EQ(Layout(view), "n:I text:S");
  EXPECT_EQ(ColumnText(view, kN), "3 1 2");
  EXPECT_EQ(ColumnText(view, kText), LongText(3) + " " + LongText(1) + " " + LongText(2));
  EXPECT_EQ(view.GetSequence()->ItemSize(0, kText.Id()), static_cast<int>(LongText(3).size() + 1));
  record.numbers.push_back(7);
  EXPECT_EQ(view.Size(), 4);
  EXPECT_EQ(CellRef(view.RowAt(3).AsCursor(), kN).GetInt(), 7);
}

// The pointer from the first Get must still hold row 0's text after row 1 is read.
TEST(CustomSequence, a_value_read_stays_valid_across_the_next_read) {
  Record record({5, 6});
  View view = NumbersView(record);
  Handler& text = view.GetSequence()->HandlerAt(1);
  int length = 0;
  const uint8_t* first = text.Get(0, length);
  text.Get(1, length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first)), LongText(5));
  // Sorting compares two cells of the same column at once.
  EXPECT_LT(view.GetSequence()->Compare(0, view.RowAt(1).AsCursor()), 0);
}

// Only the write to kN is logged: the kOther write goes to a separate empty column and not to
// WriteCell.
TEST(CustomSequence, writes_reach_the_viewer_only_for_its_own_columns) {
  Record record({1, 2});
  View view = NumbersView(record);
  CellRef(view.RowAt(1).AsCursor(), kN).SetInt(9);
  CellRef(view.RowAt(0).AsCursor(), kOther).SetInt(9);
  EXPECT_EQ(record.writes, std::vector<std::string>{"1:0:4"});
  // The property the layout lacks has a column of its own that holds nothing.
  EXPECT_EQ(ColumnText(view, kOther), "0 0");
}

// InsertRows still reports success and RemoveRows changes nothing, so the rows stay "1 2". SetRow
// writes n (4 bytes) and the empty default text (1 byte, its terminator).
TEST(CustomSequence, a_viewer_without_row_changes_ignores_them_without_error) {
  Record record({1, 2});
  View view = NumbersView(record);
  Row row;
  row[kN].SetInt(4);
  EXPECT_TRUE(view.InsertRows(0, row.AsRowRef(), 2));
  view.RemoveRows(0, 1);
  EXPECT_TRUE(view.SetRow(0, row.AsRowRef()));
  EXPECT_EQ(ColumnText(view, kN), "1 2");
  // Replacing a row writes each of its cells, the text with its default.
  EXPECT_EQ(record.writes, (std::vector<std::string>{"0:0:4", "0:1:1"}));
}

// expectedResult is 0 when rows remain and -1 when none do. expectedFirst and expectedCount are
// the range after Restrict.
struct RestrictCase {
  const char* name;
  int lookupFirst, lookupCount;  // the viewer's answer
  int first, count;              // the range asked about
  int expectedResult, expectedFirst, expectedCount;
};

class CustomRestrict : public testing::TestWithParam<RestrictCase> {};

// The asked range is cut to the rows the lookup names, and then to the 10 rows. For example,
// lookup rows 3..6 (3, 4) and asked 5..9 give 5, 2. A lookupFirst of -1 leaves the asked range as
// it was.
TEST_P(CustomRestrict, narrows_the_range_to_the_viewer_key_lookup) {
  const RestrictCase& c = GetParam();
  Record record(std::vector<int>(10, 0), c.lookupFirst, c.lookupCount);
  View view = NumbersView(record);
  int first = c.first;
  int count = c.count;
  EXPECT_EQ(view.Restrict(Row().AsRowRef(), first, count), c.expectedResult);
  EXPECT_EQ(first, c.expectedFirst);
  EXPECT_EQ(count, c.expectedCount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomRestrict,
    testing::Values(RestrictCase{"default_lookup_keeps_the_rows", 0, -1, 2, 8, 0, 2, 8},
                    RestrictCase{"default_lookup_trims_to_the_rows", 0, -1, 4, 20, 0, 4, 6},
                    RestrictCase{"narrowed_inside", 3, 2, 0, 10, 0, 3, 2},
                    RestrictCase{"narrowed_overlap", 3, 4, 5, 5, 0, 5, 2},
                    RestrictCase{"disjoint", 3, 2, 6, 4, -1, 6, 0},
                    RestrictCase{"no_candidates", 3, 0, 0, 10, -1, 0, 0},
                    RestrictCase{"cannot_narrow", -1, 0, 2, 5, 0, 2, 5},
                    RestrictCase{"empty_range", 0, -1, 3, 0, -1, 3, 0}),
    [](const auto& info) { return info.param.name; });

// Find only searches the rows the lookup names. With all rows named, the first match is row 1.
TEST(CustomSequence, find_searches_only_the_rows_the_key_lookup_names) {
  // Rows 1 and 3 both hold 7; the lookup names only row 3.
  Record record({0, 7, 0, 7, 0}, 3, 1);
  View view = NumbersView(record);
  Row key;
  key[kN].SetInt(7);
  EXPECT_EQ(view.Find(key.AsRowRef()), 3);
  record.lookupFirst = 0;
  record.lookupCount = -1;
  EXPECT_EQ(view.Find(key.AsRowRef()), 1);
}

}  // namespace
}  // namespace lodex
