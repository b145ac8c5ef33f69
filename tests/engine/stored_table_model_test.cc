// A randomized differential test: stored tables with columns of every type, subviews included, are
// changed at random (inserts, removals, sets, self-copies, moves, restructuring, subview edits and
// commits followed by a reload) next to a plain in-memory model, and compared with it after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/table/handler_sequence.h"
#include "engine/persist/persist.h"
#include "engine/table/read_position.h"
#include "engine/persist/save_context.h"
#include "memory_file_strategy.h"
#include "soak.h"
#include "stored_table_support.h"

namespace lodex {
namespace {

using testing_support::MemoryFileStrategy;
using testing_support::NewTable;

struct ColumnSpec {
  std::string name;
  char type;
  std::vector<ColumnSpec> sub;  // columns of a 'V' column's subviews
};

struct ModelTable;

// One cell of the model: numbers as their bit patterns, texts and bytes as strings, subviews as tables.
struct Cell {
  int64_t number = 0;
  std::string bytes;
  std::vector<std::vector<Cell>> rows;  // 'V': the subview's rows, cells in the subview's column order
};

using Row = std::vector<Cell>;

std::string Describe(const std::vector<ColumnSpec>& columns) {
  std::string text;
  for (const ColumnSpec& column : columns) {
    if (!text.empty()) text += ',';
    text += column.name;
    text += column.type == 'V' ? "[" + Describe(column.sub) + "]" : std::string(":") + column.type;
  }
  return text;
}

int ValueSize(char type) { return type == 'L' || type == 'D' ? 8 : 4; }

class Model {
 public:
  explicit Model(uint32_t seed) : random_(seed) {}

  int Pick(int limit) { return std::uniform_int_distribution<int>(0, limit - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // Values drawn to cover every packed width, the memo thresholds and the empty text.
  Cell RandomCell(const ColumnSpec& column, int depth) {
    Cell cell;
    switch (column.type) {
      case 'I':
      case 'F': {
        static const int32_t kInts[] = {0, 1, 2, 3, 15, 16, -1, 127, 128, -128, -129, 32767, 40000, -40000};
        int32_t value = Chance(80) ? kInts[Pick(std::size(kInts))] : static_cast<int32_t>(random_());
        cell.number = static_cast<uint32_t>(value);
        break;
      }
      case 'L':
      case 'D':
        cell.number = Chance(50) ? Pick(5) - 2 : static_cast<int64_t>((uint64_t{random_()} << 32) | random_());
        break;
      case 'S':
      case 'B': {
        static const int kLengths[] = {0, 1, 2, 5, 16, 99, 101, 1000, 4096, 4097, 10001, 20000};
        int length = Chance(70) ? Pick(8) : kLengths[Pick(std::size(kLengths))];
        cell.bytes.resize(static_cast<size_t>(length));
        for (char& c : cell.bytes) c = static_cast<char>(column.type == 'S' ? 'a' + Pick(26) : Pick(256));
        break;
      }
      case 'V':
        if (depth < 2 && Chance(60)) {
          int rows = Pick(4);
          for (int r = 0; r < rows; ++r) cell.rows.push_back(RandomRow(column.sub, depth + 1));
        }
        break;
    }
    return cell;
  }

  Row RandomRow(const std::vector<ColumnSpec>& columns, int depth) {
    Row row;
    for (const ColumnSpec& column : columns) row.push_back(RandomCell(column, depth));
    return row;
  }

  std::mt19937 random_;
};

// Writes a model cell into `row` of `seq` through the sequence interface.
void Store(Sequence& seq, int row, const ColumnSpec& column, const Cell& cell);

// A free-standing table holding `rows`, to copy from.
SequenceRef<HandlerSequence> FreeTable(const std::vector<ColumnSpec>& columns, const std::vector<Row>& rows) {
  auto table = NewTable();
  table->Resize(static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < columns.size(); ++c) Store(*table, static_cast<int>(r), columns[c], rows[r][c]);
  }
  return table;
}

void Store(Sequence& seq, int row, const ColumnSpec& column, const Cell& cell) {
  Property prop(column.type, column.name);
  switch (column.type) {
    case 'S': {
      std::string text = cell.bytes;
      seq.SetValue(row, prop, Bytes(text.c_str(), static_cast<int32_t>(text.size() + 1), true));
      break;
    }
    case 'B':
      seq.SetValue(row, prop, Bytes(cell.bytes.data(), static_cast<int32_t>(cell.bytes.size()), true));
      break;
    case 'V': {
      if (cell.rows.empty()) {
        seq.SetValue(row, prop, Bytes());
        break;
      }
      SequenceRef<HandlerSequence> source = FreeTable(column.sub, cell.rows);
      seq.SetValue(row, prop, testing_support::Reference(source.get()));
      break;
    }
    default:
      seq.SetValue(row, prop, Bytes(&cell.number, ValueSize(column.type), true));
  }
}

// Compares `seq` with the model rows, column by column by property; reports the first difference.
void Verify(Sequence& seq, const std::vector<ColumnSpec>& columns, const std::vector<Row>& rows,
            const std::string& where) {
  ASSERT_EQ(seq.RowCount(), static_cast<int>(rows.size())) << where;
  for (size_t c = 0; c < columns.size(); ++c) {
    const ColumnSpec& column = columns[c];
    Property prop(column.type, column.name);
    for (size_t r = 0; r < rows.size(); ++r) {
      const Cell& expected = rows[r][c];
      std::string at = where + " column " + column.name + " row " + std::to_string(r);
      Bytes item;
      ASSERT_TRUE(seq.GetValue(static_cast<int>(r), prop.Id(), item)) << at;
      switch (column.type) {
        case 'S': {
          std::string text(reinterpret_cast<const char*>(item.Contents()), static_cast<size_t>(item.Size()));
          ASSERT_FALSE(text.empty()) << at;
          ASSERT_EQ(text.back(), '\0') << at;
          text.pop_back();
          ASSERT_EQ(text, expected.bytes) << at;
          break;
        }
        case 'B':
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(item.Contents()), item.Size()), expected.bytes) << at;
          break;
        case 'V': {
          Sequence* subview = testing_support::GetSubview(seq, static_cast<int>(r), prop);
          ASSERT_NE(subview, nullptr) << at;
          Verify(*subview, column.sub, expected.rows, at);
          break;
        }
        default: {
          ASSERT_EQ(item.Size(), ValueSize(column.type)) << at;
          int64_t value = 0;
          std::memcpy(&value, item.Contents(), static_cast<size_t>(item.Size()));
          ASSERT_EQ(value, expected.number) << at;
        }
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// One run: a stored top-level view "t" of a root on an in-memory file, and its model.
class ModelRun {
 public:
  explicit ModelRun(uint32_t seed) : model_(seed) {
    columns_ = {{"i", 'I', {}},
                {"s", 'S', {}},
                {"sub", 'V', {{"x", 'I', {}}, {"txt", 'S', {}}, {"deep", 'V', {{"b", 'B', {}}}}}},
                {"b", 'B', {}},
                {"d", 'D', {}}};
    spare_ = {{"f", 'F', {}}, {"l", 'L', {}}, {"b2", 'B', {}}, {"v2", 'V', {{"y", 'L', {}}}}};
    root_ = SequenceRef<HandlerSequence>(HandlerSequence::CreateRoot(std::make_unique<Persist>(file_, StorageMode::kReadOnly)));
    table_ = root_->GetAs("t[" + Describe(columns_) + "]");
  }

  void Step(int step) {
    std::string where = "step " + std::to_string(step);
    switch (model_.Pick(12)) {
      case 0:
      case 1:
        InsertRows(where);
        break;
      case 2:
        RemoveRows();
        break;
      case 3:
      case 4:
        SetCell();
        break;
      case 5:
        CopyCellWithinColumn();
        break;
      case 6:
        MoveRow();
        break;
      case 7:
        Restructure();
        break;
      case 8:
      case 9:
        EditSubview();
        break;
      case 10:
        InsertOwnRow();
        break;
      default:
        // After switching to freshly loaded tables the check waits a step, so that the next change
        // may meet subviews that were never loaded.
        if (CommitAndReload(where)) return;
    }
    Verify(*table_, columns_, rows_, where);
  }

 private:
  int Rows() const { return static_cast<int>(rows_.size()); }

  void InsertRows(const std::string&) {
    int at = model_.Pick(Rows() + 1);
    int count = 1 + model_.Pick(3);
    // The inserted row holds a random subset of the columns; the others get defaults.
    Row row = model_.RandomRow(columns_, 0);
    std::vector<ColumnSpec> present;
    Row values;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (model_.Chance(70)) {
        present.push_back(columns_[c]);
        values.push_back(row[c]);
      } else {
        row[c] = Cell();
      }
    }
    SequenceRef<HandlerSequence> source = FreeTable(present, {values});
    table_->InsertRows(at, Cursor{source.get(), 0}, count);
    rows_.insert(rows_.begin() + at, static_cast<size_t>(count), row);
  }

  void InsertOwnRow() {
    if (Rows() == 0) return;
    int from = model_.Pick(Rows());
    int at = model_.Pick(Rows() + 1);
    int count = 1 + model_.Pick(2);
    Row copy = rows_[from];
    table_->InsertRows(at, Cursor{table_.get(), from}, count);
    rows_.insert(rows_.begin() + at, static_cast<size_t>(count), copy);
  }

  void RemoveRows() {
    if (Rows() == 0) return;
    int at = model_.Pick(Rows());
    int count = 1 + model_.Pick(std::min(3, Rows() - at));
    table_->RemoveRows(at, count);
    rows_.erase(rows_.begin() + at, rows_.begin() + at + count);
  }

  void SetCell() {
    if (Rows() == 0) return;
    int row = model_.Pick(Rows());
    int c = model_.Pick(static_cast<int>(columns_.size()));
    Cell cell = model_.RandomCell(columns_[c], 0);
    Store(*table_, row, columns_[c], cell);
    rows_[row][c] = cell;
  }

  void CopyCellWithinColumn() {
    if (Rows() < 2) return;
    int from = model_.Pick(Rows());
    int to = model_.Pick(Rows());
    int c = model_.Pick(static_cast<int>(columns_.size()));
    Property prop(columns_[c].type, columns_[c].name);
    Bytes item;
    ASSERT_TRUE(table_->GetValue(from, prop.Id(), item));
    table_->SetValue(to, prop, item);
    rows_[to][c] = Cell(rows_[from][c]);
  }

  void MoveRow() {
    if (Rows() == 0) return;
    int from = model_.Pick(Rows());
    int to = model_.Pick(Rows() + 1);
    table_->MoveRow(from, to);
    if (from == to) return;
    Row moved = rows_[from];
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + (from < to ? to - 1 : to), moved);
  }

  // Re-describes "t": a new column order, sometimes with one more column.
  void Restructure() {
    std::vector<size_t> order(columns_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), model_.random_);
    std::vector<ColumnSpec> columns;
    std::vector<Row> rows(rows_.size());
    for (size_t i : order) {
      columns.push_back(columns_[i]);
      for (size_t r = 0; r < rows_.size(); ++r) rows[r].push_back(rows_[r][i]);
    }
    if (!spare_.empty() && model_.Chance(50)) {
      columns.push_back(spare_.back());
      spare_.pop_back();
      for (Row& row : rows) row.push_back(Cell());
    }
    if (model_.Chance(40)) ShuffleSubviewColumns(columns, rows);
    columns_ = columns;
    rows_ = rows;
    SequenceRef<> again = root_->GetAs("t[" + Describe(columns_) + "]");
    ASSERT_EQ(again.get(), table_.get());
  }

  // Gives the subviews of "sub" a new column order.
  void ShuffleSubviewColumns(std::vector<ColumnSpec>& columns, std::vector<Row>& rows) {
    size_t c = 0;
    while (columns[c].name != "sub") ++c;
    std::vector<size_t> order(columns[c].sub.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), model_.random_);
    std::vector<ColumnSpec> sub;
    for (size_t i : order) sub.push_back(columns[c].sub[i]);
    columns[c].sub = sub;
    for (Row& row : rows) {
      for (Row& inner : row[c].rows) {
        Row reordered;
        for (size_t i : order) reordered.push_back(inner[i]);
        inner = reordered;
      }
    }
  }

  // Changes the subview of a row: inserts, removes or sets rows inside it.
  void EditSubview() {
    if (Rows() == 0) return;
    int c = 0;
    while (c < static_cast<int>(columns_.size()) && columns_[c].name != "sub") ++c;
    int row = model_.Pick(Rows());
    Property prop('V', "sub");
    Sequence* subview = testing_support::GetSubview(*table_, row, prop);
    std::vector<Row>& rows = rows_[row][c].rows;
    const std::vector<ColumnSpec>& columns = columns_[c].sub;
    int n = static_cast<int>(rows.size());
    switch (model_.Pick(3)) {
      case 0: {
        int at = model_.Pick(n + 1);
        Row values = model_.RandomRow(columns, 1);
        SequenceRef<HandlerSequence> source = FreeTable(columns, {values});
        subview->InsertRows(at, Cursor{source.get(), 0}, 1);
        rows.insert(rows.begin() + at, values);
        break;
      }
      case 1:
        if (n == 0) return;
        {
          int at = model_.Pick(n);
          subview->RemoveRows(at, 1);
          rows.erase(rows.begin() + at);
        }
        break;
      default:
        if (n == 0) return;
        {
          int at = model_.Pick(n);
          int sc = model_.Pick(static_cast<int>(columns.size()));
          Cell cell = model_.RandomCell(columns[sc], 1);
          Store(*subview, at, columns[sc], cell);
          rows[at][sc] = cell;
        }
    }
  }

  // Commits the root through both passes (as the table of contents, with its description), checks
  // the committed table, then loads a second root from the file and checks it too, or goes on with it
  // unchecked (the result is then true).
  bool CommitAndReload(const std::string& where) {
    SaveContext context(file_, SaveTarget::kDatafile, StorageMode::kReadOnly, nullptr);
    context.FreeSpace().MarkUsed(1, std::max(file_.Size(), 8) - 1);
    Column entry(nullptr);
    context.SwitchTarget(&entry);
    context.SaveSequence(*root_, true);
    context.SwitchTarget(nullptr);
    context.EndLayoutPass();
    context.SaveSequence(*root_, true);
    context.AttachWritten();
    root_->UnmappedAll();
    file_.Flush(MapAfterFlush::kRebuild);
    Verify(*table_, columns_, rows_, where + " after commit");

    Bytes bytes;
    const uint8_t* data = entry.ReadRange(0, entry.Size(), bytes, true);
    SequenceRef<HandlerSequence> loaded(HandlerSequence::CreateRoot(std::make_unique<Persist>(file_, StorageMode::kReadOnly)));
    ReadPosition position{data, data + entry.Size(), loaded->PersistOf()};
    loaded->Prepare(position, true);
    EXPECT_EQ(loaded->Describe(), "t[" + Describe(columns_) + "]") << where;
    SequenceRef<> view = loaded->ViewNamed("t");
    if (model_.Chance(50)) {
      // Go on with the loaded tables: their columns are read from the file, and their subviews only
      // when first touched.
      root_ = loaded;
      table_ = view;
      return true;
    }
    Verify(*view, columns_, rows_, where + " after reload");
    return false;
  }

  Model model_;
  MemoryFileStrategy file_;
  std::vector<ColumnSpec> columns_;
  std::vector<ColumnSpec> spare_;
  std::vector<Row> rows_;
  SequenceRef<HandlerSequence> root_;
  SequenceRef<> table_;
};

TEST(StoredTableModel, random_changes_match_a_plain_model) {
  const int seeds = testing_support::SoakSeeds(25);
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModelRun run(static_cast<uint32_t>(seed));
    for (int step = 0; step < 150; ++step) {
      run.Step(step);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace lodex
