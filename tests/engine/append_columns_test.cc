// Rows appended column by column (View::AppendColumns) against the same rows appended one by one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/db/view.h"
#include "engine/table/sequence.h"
#include "tests/engine/datafile_dump.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::DumpOf;
using testing_support::MemoryFileStrategy;

constexpr int kBatch = 100;

struct AppendCase {
  const char* name;
  const char* layout;
  std::vector<Property> columns;
  // Sets row `row`'s value of column `column` (an index into `columns`).
  void (*set)(const CellRef& cell, int column, int row);
  // False: the column-wise append is refused whole, appending no row.
  bool appended;
};

void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.name; }

// Row `row` of the case as a free-standing row.
Row RowOf(const AppendCase& c, int row) {
  Row values;
  for (int k = 0; k < static_cast<int>(c.columns.size()); ++k) c.set(values[c.columns[k]], k, row);
  return values;
}

// `count` rows appended column by column: the values copied out of free-standing rows, which
// live on while the rows are appended (a subview value refers to its row's table).
int AppendColumnWise(const AppendCase& c, View view, int first, int count = kBatch) {
  std::vector<std::vector<Bytes>> values(c.columns.size());
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int r = first; r < first + count; ++r) {
    rows.push_back(RowOf(c, r));
    for (size_t k = 0; k < c.columns.size(); ++k) {
      Bytes item;
      EXPECT_TRUE(rows.back()[c.columns[k]].Get(item));
      values[k].emplace_back(item.Contents(), item.Size(), true);
    }
  }
  std::vector<ColumnValues> columns;
  for (size_t k = 0; k < c.columns.size(); ++k) columns.push_back({c.columns[k], values[k].data()});
  return view.AppendColumns(count, columns);
}

class AppendColumns : public testing::TestWithParam<AppendCase> {
 protected:
  // A datafile of the case's layout with three rows appended one by one.
  static std::vector<uint8_t> Start(const AppendCase& c) {
    MemoryFileStrategy file;
    Storage storage(file, StorageMode::kReadWrite);
    View view = storage.GetAs(c.layout);
    for (int r = 0; r < 3; ++r) EXPECT_GE(view.AppendRow(RowOf(c, 1000 + r).AsRowRef()), 0);
    EXPECT_TRUE(storage.Commit());
    return file.File();
  }

  static void AppendRowWise(const AppendCase& c, View view, int first, int count = kBatch) {
    for (int r = first; r < first + count; ++r) EXPECT_GE(view.AppendRow(RowOf(c, r).AsRowRef()), 0);
  }

  // The case's start on two storages: `a` is appended to column by column, `b` row by row.
  struct TwoSides {
    explicit TwoSides(const AppendCase& c)
        : start(Start(c)),
          byColumn(start),
          byRow(start),
          columnWise(byColumn, StorageMode::kReadWrite),
          rowWise(byRow, StorageMode::kReadWrite),
          a(columnWise.ViewNamed(TableOf(c))),
          b(rowWise.ViewNamed(TableOf(c))) {}
    static std::string TableOf(const AppendCase& c) {
      return std::string(c.layout).substr(0, std::string(c.layout).find('['));
    }
    std::vector<uint8_t> start;
    MemoryFileStrategy byColumn;
    MemoryFileStrategy byRow;
    Storage columnWise;
    Storage rowWise;
    View a;
    View b;
  };
};

TEST_P(AppendColumns, appends_what_row_by_row_appends_of_the_same_values_would) {
  const AppendCase& c = GetParam();
  TwoSides sides(c);
  auto& [start, byColumn, byRow, columnWise, rowWise, a, b] = sides;
  // Two batches, each committed: the second appends to columns the first left in the file.
  for (int batch = 0; batch < 2; ++batch) {
    const int first = batch * kBatch;
    const std::string before = Dump(a);
    const int at = AppendColumnWise(c, a, first);
    if (!c.appended) {
      EXPECT_EQ(at, -1);
      EXPECT_EQ(Dump(a), before);
      ASSERT_TRUE(columnWise.Commit());
      EXPECT_EQ(DumpOf(byColumn.File()), DumpOf(start));
      return;
    }
    EXPECT_EQ(at, 3 + first);
    AppendRowWise(c, b, first);
    EXPECT_EQ(Dump(a), Dump(b)) << "batch " << batch;
    ASSERT_TRUE(columnWise.Commit());
    ASSERT_TRUE(rowWise.Commit());
    EXPECT_EQ(DumpOf(byColumn.File()), DumpOf(byRow.File())) << "batch " << batch;
  }
  EXPECT_EQ(a.Size(), 3 + 2 * kBatch);
}

// One row per call, which a column of the value's type takes straight: the same rows, and a
// refused row leaves nothing behind.
TEST_P(AppendColumns, one_row_per_call_appends_what_row_by_row_appends_would) {
  const AppendCase& c = GetParam();
  TwoSides sides(c);
  auto& [start, byColumn, byRow, columnWise, rowWise, a, b] = sides;
  int refused = 0;
  for (int r = 0; r < kBatch; ++r) {
    const std::string before = Dump(a);
    const int size = a.Size();
    const int at = AppendColumnWise(c, a, r, 1);
    if (at < 0) {
      ++refused;
      EXPECT_EQ(Dump(a), before) << "row " << r;
      continue;
    }
    EXPECT_EQ(at, size);
    AppendRowWise(c, b, r, 1);
  }
  // A refused case refuses the row of its bad value, or every row when each call is bad.
  if (c.appended) {
    EXPECT_EQ(refused, 0);
  } else {
    EXPECT_GT(refused, 0);
  }
  EXPECT_EQ(Dump(a), Dump(b));
  ASSERT_TRUE(columnWise.Commit());
  ASSERT_TRUE(rowWise.Commit());
  EXPECT_EQ(DumpOf(byColumn.File()), DumpOf(byRow.File()));
}

const Property kI('I', "i");
const Property kL('L', "l");
const Property kF('F', "f");
const Property kD('D', "d");
const Property kS('S', "s");
const Property kB('B', "b");
const Property kSub('V', "sub");
const Property kX('I', "x");

void SetEveryType(const CellRef& cell, int column, int row) {
  switch (column) {
    case 0: cell.SetInt(row * 7 - 50); break;
    case 1: cell.SetLong((int64_t{1} << 40) + row); break;
    case 2: cell.SetFloat(row * 0.5); break;
    case 3: cell.SetDouble(row / 3.0); break;
    // Empty texts, and a text long enough for a column of its own.
    case 4: cell.SetString(row % 5 == 0 ? "" : row == 7 ? std::string(20000, 'q') : "name" + std::to_string(row)); break;
    default: {
      const uint8_t bytes[] = {0, static_cast<uint8_t>(row), 0, 9};
      cell.SetBytes(Bytes(bytes, row % 4, true));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendColumns,
    testing::Values(
        AppendCase{"every_type", "t[i:I,l:L,f:F,d:D,s:S,b:B]", {kI, kL, kF, kD, kS, kB}, SetEveryType, true},
        AppendCase{"some_columns_in_another_order", "t[i:I,l:L,s:S]", {kS, kI},
                   [](const CellRef& cell, int column, int row) { SetEveryType(cell, column == 0 ? 4 : 0, row); },
                   true},
        AppendCase{"a_column_the_layout_lacks", "t[i:I]", {kI, Property('I', "extra")},
                   [](const CellRef& cell, int, int row) { cell.SetInt(row); }, true},
        AppendCase{"values_of_other_types_converted",
                   "t[i:I,d:D,s:S]",
                   {Property('D', "i"), Property('I', "d"), Property('I', "s")},
                   [](const CellRef& cell, int column, int row) {
                     if (column == 0) cell.SetDouble(row * 2.0);
                     if (column != 0) cell.SetInt(row - 9);
                   },
                   true},
        AppendCase{"subviews",
                   "t[n:I,sub[x:I]]",
                   {Property('I', "n"), kSub},
                   [](const CellRef& cell, int column, int row) {
                     if (column == 0) {
                       cell.SetInt(row);
                       return;
                     }
                     View inner;
                     for (int k = 0; k < row % 3; ++k) {
                       Row x;
                       x[kX].SetInt(row * 10 + k);
                       inner.AppendRow(x.AsRowRef());
                     }
                     cell.SetView(inner);
                   },
                   true},
        // A fraction has no equal in an integer column: row 40's refuses the whole append.
        AppendCase{"a_value_that_does_not_convert_part_way", "t[i:I,s:S]", {kS, Property('D', "i")},
                   [](const CellRef& cell, int column, int row) {
                     if (column == 0) cell.SetString("r" + std::to_string(row));
                     if (column == 1) cell.SetDouble(row == 40 ? 2.5 : row);
                   },
                   false},
        AppendCase{"a_property_twice", "t[i:I]", {kI, kI},
                   [](const CellRef& cell, int, int row) { cell.SetInt(row); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One column's values given packed: back to back in one buffer, with or without where each ends.
struct PackedCase {
  const char* name;
  Property property;
  bool withEnds;
  // False: the append is refused whole (packed texts need their ends).
  bool appended;
};

void PrintTo(const PackedCase& c, std::ostream* out) { *out << c.name; }

class PackedValues : public testing::TestWithParam<PackedCase> {
 protected:
  // Row `row`'s item for a column of `type`: numbers of the type's width, texts and bytes of
  // several lengths, empty ones (the default) and a text of its zero byte alone among them.
  static std::string ItemOf(char type, int row) {
    const auto number = [](auto value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); };
    switch (type) {
      case 'I': return number(int32_t{row * 7 - 50});
      case 'L': return number((int64_t{1} << 40) + row);
      case 'F': return number(row * 0.5f);
      case 'D': return number(row / 3.0);
      case 'S': return row % 5 == 0 ? "" : row % 5 == 1 ? std::string(1, '\0') : "name" + std::to_string(row) + '\0';
      default: return std::string("\0\1\0\11", static_cast<size_t>(row % 5));
    }
  }
};

TEST_P(PackedValues, append_what_the_same_values_one_bytes_each_append) {
  const PackedCase& c = GetParam();
  constexpr const char* kLayout = "t[i:I,l:L,f:F,d:D,s:S,b:B]";
  std::vector<std::string> items;
  std::string packed;
  std::vector<size_t> ends;
  for (int r = 0; r < kBatch; ++r) {
    items.push_back(ItemOf(c.property.Type(), r));
    packed += items.back();
    ends.push_back(packed.size());
  }
  std::vector<Bytes> values;
  for (const std::string& item : items) values.emplace_back(item.data(), static_cast<int32_t>(item.size()), false);

  MemoryFileStrategy byBytes, byPacked;
  Storage one(byBytes, StorageMode::kReadWrite), other(byPacked, StorageMode::kReadWrite);
  View a = one.GetAs(kLayout), b = other.GetAs(kLayout);
  const std::string empty = Dump(b);
  const int at = b.AppendColumns(kBatch, {{c.property, nullptr, reinterpret_cast<const uint8_t*>(packed.data()),
                                           c.withEnds ? ends.data() : nullptr}});
  if (!c.appended) {
    EXPECT_EQ(at, -1);
    EXPECT_EQ(Dump(b), empty);
    return;
  }
  EXPECT_EQ(at, 0);
  ASSERT_EQ(a.AppendColumns(kBatch, {{c.property, values.data()}}), 0);
  EXPECT_EQ(Dump(b), Dump(a));
  ASSERT_TRUE(one.Commit());
  ASSERT_TRUE(other.Commit());
  EXPECT_EQ(DumpOf(byPacked.File()), DumpOf(byBytes.File()));
}

// One row a call, as a batch of one record takes the way of a single row.
TEST_P(PackedValues, one_row_per_call_appends_what_one_bytes_each_appends) {
  const PackedCase& c = GetParam();
  constexpr const char* kLayout = "t[i:I,l:L,f:F,d:D,s:S,b:B]";
  MemoryFileStrategy byBytes, byPacked;
  Storage one(byBytes, StorageMode::kReadWrite), other(byPacked, StorageMode::kReadWrite);
  View a = one.GetAs(kLayout), b = other.GetAs(kLayout);
  for (int r = 0; r < kBatch; ++r) {
    const std::string item = ItemOf(c.property.Type(), r);
    const size_t ends[] = {item.size()};
    const Bytes value(item.data(), static_cast<int32_t>(item.size()), false);
    const int at = b.AppendColumns(1, {{c.property, nullptr, reinterpret_cast<const uint8_t*>(item.data()),
                                        c.withEnds ? ends : nullptr}});
    if (!c.appended) {
      EXPECT_EQ(at, -1);
      continue;
    }
    EXPECT_EQ(at, r);
    ASSERT_EQ(a.AppendColumns(1, {{c.property, &value}}), r);
  }
  EXPECT_EQ(Dump(b), Dump(a));
  ASSERT_TRUE(one.Commit());
  ASSERT_TRUE(other.Commit());
  EXPECT_EQ(DumpOf(byPacked.File()), DumpOf(byBytes.File()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackedValues,
    testing::Values(PackedCase{"integers", kI, false, true}, PackedCase{"longs", kL, false, true},
                    PackedCase{"floats", kF, false, true}, PackedCase{"doubles", kD, false, true},
                    PackedCase{"integers_with_ends", kI, true, true}, PackedCase{"texts", kS, true, true},
                    PackedCase{"bytes", kB, true, true},
                    PackedCase{"integers_into_a_double_column", Property('I', "d"), false, true},
                    PackedCase{"texts_without_ends", kS, false, false},
                    PackedCase{"bytes_without_ends", kB, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One row per call, taken by the columns' own appends (Sequence::AppendRowItems), against the
// same rows appended one by one, from each state a stored table's columns can be in.
struct InPlaceCase {
  const char* name;
  int startRows;  // rows in the datafile both sides open
  // Brings a side's table into the state the appends start from; both sides run it.
  void (*before)(Storage& storage, View& view);
};

void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.name; }

class AppendInPlace : public testing::TestWithParam<InPlaceCase> {};

const AppendCase kEveryType{"every_type", "t[i:I,l:L,f:F,d:D,s:S,b:B]", {kI, kL, kF, kD, kS, kB}, SetEveryType, true};

TEST_P(AppendInPlace, one_row_per_call_appends_what_row_by_row_appends_would) {
  const InPlaceCase& c = GetParam();
  MemoryFileStrategy start;
  {
    Storage storage(start, StorageMode::kReadWrite);
    View view = storage.GetAs(kEveryType.layout);
    for (int r = 0; r < c.startRows; ++r) ASSERT_GE(view.AppendRow(RowOf(kEveryType, r).AsRowRef()), 0);
    ASSERT_TRUE(storage.Commit());
  }
  MemoryFileStrategy byColumn(start.File()), byRow(start.File());
  Storage columnWise(byColumn, StorageMode::kReadWrite), rowWise(byRow, StorageMode::kReadWrite);
  View a = columnWise.ViewNamed("t"), b = rowWise.ViewNamed("t");
  c.before(columnWise, a);
  c.before(rowWise, b);
  const int first = a.Size();
  constexpr int kRows = 600;  // past two blocks of text offsets
  for (int r = first; r < first + kRows; ++r) {
    // Half way, both commit: the second half appends to columns the first half left in the file.
    if (r == first + kRows / 2) {
      ASSERT_TRUE(columnWise.Commit());
      ASSERT_TRUE(rowWise.Commit());
    }
    ASSERT_EQ(AppendColumnWise(kEveryType, a, r, 1), r);
    ASSERT_EQ(b.AppendRow(RowOf(kEveryType, r).AsRowRef()), r);
  }
  EXPECT_EQ(Dump(a), Dump(b));
  ASSERT_TRUE(columnWise.Commit());
  ASSERT_TRUE(rowWise.Commit());
  EXPECT_EQ(DumpOf(byColumn.File()), DumpOf(byRow.File()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendInPlace,
    testing::Values(
        InPlaceCase{"a_new_table", 0, [](Storage&, View&) {}},
        // Opened from the file, the text offsets are built block by block as rows are used.
        InPlaceCase{"a_table_whose_offsets_are_not_built_yet", 700, [](Storage&, View&) {}},
        InPlaceCase{"a_table_read_once_near_its_end", 700,
                    [](Storage&, View& view) {
                      Bytes item;
                      ASSERT_TRUE(view.GetSequence()->GetValue(650, kS.Id(), item));
                    }},
        // The later offsets then wait for a pending addition.
        InPlaceCase{"an_earlier_text_grown", 700,
                    [](Storage&, View& view) {
                      CellRef(view.RowAt(300).AsCursor(), kS).SetString(std::string(90, 'g'));
                    }},
        // Row 7's text has a column of its own.
        InPlaceCase{"a_long_text_in_the_last_row", 8, [](Storage&, View&) {}},
        InPlaceCase{"rows_rolled_back", 20,
                    [](Storage& storage, View& view) {
                      for (int r = 0; r < 40; ++r) view.AppendRow(RowOf(kEveryType, 5000 + r).AsRowRef());
                      ASSERT_TRUE(storage.Rollback());
                      view = storage.ViewNamed("t");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A value lying in the very column it is appended to (borrowed from an earlier row), in both
// the column's in-place append and its general insert (a column holding its gap elsewhere).
TEST(AppendInPlace, a_value_borrowed_from_its_own_column_is_appended_whole) {
  for (const bool gapElsewhere : {false, true}) {
    Storage storage;
    View view = storage.GetAs(kEveryType.layout);
    for (int r = 0; r < 300; ++r) ASSERT_GE(view.AppendRow(RowOf(kEveryType, r).AsRowRef()), 0);
    // Growing row 2's text moves the data column's gap there.
    if (gapElsewhere) CellRef(view.RowAt(2).AsCursor(), kS).SetString("longer than before");
    Sequence& table = *view.GetSequence();
    for (const int from : {2, 3, 299}) {
      Bytes number, text;
      ASSERT_TRUE(table.GetValue(from, kI.Id(), number));
      ASSERT_TRUE(table.GetValue(from, kS.Id(), text));
      const std::string expected(reinterpret_cast<const char*>(text.Contents()));
      const int32_t expectedNumber = number.As<int32_t>();
      const int at = view.Size();
      ASSERT_EQ(view.AppendColumns(1, {{kS, &text}, {kI, &number}}), at) << from;
      const RowRef last = view.RowAt(view.Size() - 1);
      EXPECT_EQ(std::string(CellRef(last.AsCursor(), kS).GetString()), expected) << from;
      EXPECT_EQ(CellRef(last.AsCursor(), kI).GetInt(), expectedNumber) << from;
    }
  }
}

// What the columns' own appends refuse, changing nothing: the general way takes such rows.
TEST(AppendInPlace, refuses_what_needs_the_general_way) {
  Storage storage;
  View view = storage.GetAs("t[i:I,s:S,sub[x:I]]");
  Row first;
  first[kI].SetInt(5);
  first[kS].SetString("five");
  ASSERT_GE(view.AppendRow(first.AsRowRef()), 0);
  Sequence& table = *view.GetSequence();
  ASSERT_EQ(table.HandlerCount(), 3);
  Bytes number, text, rows;
  ASSERT_TRUE(table.GetValue(0, kI.Id(), number));
  ASSERT_TRUE(table.GetValue(0, kS.Id(), text));
  const std::string before = Dump(view);
  const Bytes* fewer[] = {&number, &text};
  EXPECT_FALSE(table.AppendRowItems(fewer, 2));
  Row withSubview;
  withSubview[kX].SetInt(4);
  View inner;
  ASSERT_GE(inner.AppendRow(withSubview.AsRowRef()), 0);
  Row holder;
  holder[kSub].SetView(inner);
  ASSERT_TRUE(holder[kSub].Get(rows));
  const Bytes* subview[] = {&number, &text, &rows};
  EXPECT_FALSE(table.AppendRowItems(subview, 3));
  const Bytes* plain[] = {&number, &text, nullptr};
  {
    // A view sorted on the table follows its changes.
    const View sorted = view.Sort();
    EXPECT_FALSE(table.AppendRowItems(plain, 3));
    EXPECT_EQ(Dump(view), before);
    ASSERT_EQ(view.AppendColumns(1, {{kI, &number}, {kS, &text}}), 1);
    EXPECT_EQ(sorted.Size(), 2);
  }
  EXPECT_TRUE(table.AppendRowItems(plain, 3));
  EXPECT_EQ(view.Size(), 3);
}

}  // namespace
}  // namespace lodex
