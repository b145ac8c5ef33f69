// A randomized round trip: random schemas with nested subviews and every
// type, random edits, commits in both writable modes and reopening, all
// compared with a plain in-memory model.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/soak.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::MemoryFileStrategy;

// A model column: a name, a one-letter type code, and for a 'V' subview column its own columns.
// The root and each top-level view are 'V' schemas too.
struct Schema {
  std::string name;
  char type = 'V';
  std::vector<Schema> columns;  // for 'V'

  Property AsProperty() const { return Property(type, name); }
  // Builds the layout text handed to ChangeLayout: a plain column as name:type, a subview as
  // name[...] with its columns separated by commas. For example, v0 with an int column and a
  // subview holding one string gives v0[v0_0:I,v0_1[v0_1_0:S]].
  std::string Describe() const {
    if (type != 'V') return name + ":" + type;
    std::string text = name + "[";
    for (size_t i = 0; i < columns.size(); ++i) text += (i ? "," : "") + columns[i].Describe();
    return text + "]";
  }
};


// One model cell: the number, text or bytes it holds, or its subview rows.
struct Value {
  // number holds 'I' and 'L' values, real holds 'F' and 'D', and bytes holds 'S' and 'B'; only the
  // field matching the column's type is used.
  int64_t number = 0;
  double real = 0;
  std::string bytes;
  std::vector<std::vector<Value>> rows;  // for 'V'
};

using Rows = std::vector<std::vector<Value>>;

std::string DumpModel(const Schema& schema, const Rows& rows);

// Prints one model cell in the text that RunSeed compares with Dump's output. 'I' is cut to 32
// bits, 'F' is rounded to float and printed with 9 significant digits, 'D' with 17, and strings
// are quoted. Any other type prints as two lowercase hex digits per byte, so bytes 0a ff print as
// <0aff>.
std::string DumpModelValue(const Schema& column, const Value& value) {
  char text[64];
  switch (column.type) {
    case 'I':
      return std::to_string(static_cast<int32_t>(value.number));
    case 'L':
      return std::to_string(value.number);
    case 'F':
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value.real)));
      return text;
    case 'D':
      std::snprintf(text, sizeof text, "%.17g", value.real);
      return text;
    case 'S':
      return "'" + value.bytes + "'";
    case 'V':
      return DumpModel(column, value.rows);
    default: {
      std::string hex = "<";
      for (unsigned char c : value.bytes) {
        std::snprintf(text, sizeof text, "%02x", c);
        hex += text;
      }
      return hex + ">";
    }
  }
}

// Prints rows as [(name=value;...)(...)] in schema column order; with no rows the result is [].
std::string DumpModel(const Schema& schema, const Rows& rows) {
  std::string out = "[";
  for (const auto& row : rows) {
    out += "(";
    for (size_t c = 0; c < schema.columns.size(); ++c) {
      out += schema.columns[c].name + "=" + DumpModelValue(schema.columns[c], row[c]) + ";";
    }
    out += ")";
  }
  return out + "]";
}

// Every random choice comes from one mt19937 seeded per run, so a seed reproduces the same
// schemas, values and edits as long as the calls come in the same order.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  // n must be positive; the result lies in 0..n-1.
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }

  Schema MakeSchema(const std::string& name, int depth) {
    Schema schema{name, 'V', {}};
    // A top-level view gets 1 to 5 columns, a subview 1 to 3.
    int count = 1 + Below(depth == 0 ? 5 : 3);
    for (int i = 0; i < count; ++i) {
      // 'V' is only drawn below depth 2, so subviews nest at most two levels under a top-level
      // view.
      const char* types = depth < 2 ? "ILFDSBV" : "ILFDSB";
      char type = types[Below(depth < 2 ? 7 : 6)];
      // Column names extend the parent's name, so column 1 of column 2 of v0 is v0_2_1.
      std::string column = name + "_" + std::to_string(i);
      if (type == 'V') {
        schema.columns.push_back(MakeSchema(column, depth + 1));
      } else {
        schema.columns.push_back(Schema{column, type, {}});
      }
    }
    return schema;
  }

  Value MakeValue(const Schema& column) {
    Value value;
    switch (column.type) {
      case 'I':
        value.number = static_cast<int32_t>(Magnitude());
        break;
      case 'L':
        // Half of the 'L' values are scaled by 1,000,003 to reach past 32 bits; the largest,
        // 2147483647 * 1000003, still fits in int64.
        value.number = Magnitude() * (OneIn(2) ? 1 : 1'000'003);
        break;
      case 'F':
      case 'D':
        // A third of the values are zero. The others are Magnitude()/7, such as 3/7, which is not
        // exact in binary and so exercises the float and double printing in DumpModelValue.
        value.real = OneIn(3) ? 0.0 : static_cast<double>(Magnitude()) / 7.0;
        break;
      case 'S':
        // Strings are lowercase letters, 12 long, or 300 long one time in ten.
        value.bytes = Text(OneIn(10) ? 300 : 12, 'a', 26);
        break;
      case 'B':
        // Bytes take any value 0..255; one in eight is 10001..15000 long, the rest 0..39.
        value.bytes = Text(OneIn(8) ? 10001 + Below(5000) : Below(40), 0, 256);
        break;
      default:
        // A subview cell gets 0 to 3 rows, each filled recursively.
        value.rows = MakeRows(column, Below(4));
    }
    return value;
  }

  Rows MakeRows(const Schema& schema, int count) {
    Rows rows;
    for (int r = 0; r < count; ++r) {
      std::vector<Value> row;
      for (const Schema& column : schema.columns) row.push_back(MakeValue(column));
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // Picks one of five equally likely scales: zero, 0..15, -150..149, -50000..49999, or any 32-bit
  // signed value.
  int64_t Magnitude() {
    switch (Below(5)) {
      case 0:
        return 0;
      case 1:
        return Below(16);
      case 2:
        return Below(300) - 150;
      case 3:
        return Below(100000) - 50000;
      default:
        return static_cast<int32_t>(random_());
    }
  }

  // Each of the length characters is first plus 0..range-1, cast to char.
  std::string Text(int length, int first, int range) {
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(first + Below(range));
    return text;
  }

  std::mt19937 random_;
};

// Declared ahead because ViewOf and StoreValue call each other for nested subviews.
void StoreValue(const CellRef& cell, const Schema& column, const Value& value);

// A free-standing view holding the model rows, for storing into a cell.
View ViewOf(const Schema& schema, const Rows& rows) {
  // Columns are added first, in schema order; then each row is appended empty and filled cell by
  // cell.
  View view;
  for (const Schema& column : schema.columns) view.AddProperty(column.AsProperty());
  for (const auto& row : rows) {
    int r = view.AppendRow(Row().AsRowRef());
    for (size_t c = 0; c < row.size(); ++c) {
      StoreValue(CellRef(view.RowAt(r).AsCursor(), schema.columns[c].AsProperty()), schema.columns[c],
                 row[c]);
    }
  }
  return view;
}

// Writes a model cell by its column type. A subview cell gets a free-standing view from ViewOf,
// which recurses for nested subviews.
void StoreValue(const CellRef& cell, const Schema& column, const Value& value) {
  switch (column.type) {
    case 'I':
      cell.SetInt(static_cast<int32_t>(value.number));
      break;
    case 'L':
      cell.SetLong(value.number);
      break;
    case 'F':
      // The model keeps the double, and DumpModelValue rounds it to float before printing.
      cell.SetFloat(value.real);
      break;
    case 'D':
      cell.SetDouble(value.real);
      break;
    case 'S':
      cell.SetString(value.bytes);
      break;
    case 'B':
      cell.SetBytes(Bytes(value.bytes.data(), static_cast<int32_t>(value.bytes.size()), false));
      break;
    default:
      cell.SetView(ViewOf(column, value.rows));
  }
}

// One random edit of the rows of `schema`, applied to the model and to the
// stored view alike; recurses into a subview now and then.
void Edit(Generator& gen, const Schema& schema, Rows& rows, View view) {
  // Every edit is applied to the view and to the model in the same way. With no rows, or for kind
  // 0..2 (30%), rows are inserted; kind 3..4 (20%) removes rows; any other kind sets one cell.
  const int size = static_cast<int>(rows.size());
  int kind = gen.Below(10);
  if (size == 0 || kind < 3) {
    // Inserts 1..3 new rows at any position 0..size, end included, through a free-standing view.
    int at = gen.Below(size + 1);
    int count = 1 + gen.Below(3);
    Rows added = gen.MakeRows(schema, count);
    view.InsertView(at, ViewOf(schema, added));
    rows.insert(rows.begin() + at, added.begin(), added.end());
  } else if (kind < 5) {
    int at = gen.Below(size);
    // count is capped by the rows left from at: size 5 and at 3 give 1 or 2, so the erase never
    // runs past the end.
    int count = 1 + gen.Below(std::min(size - at, 3));
    view.RemoveRows(at, count);
    rows.erase(rows.begin() + at, rows.begin() + at + count);
  } else {
    int r = gen.Below(size);
    int c = gen.Below(static_cast<int>(schema.columns.size()));
    const Schema& column = schema.columns[c];
    CellRef cell(view.RowAt(r).AsCursor(), column.AsProperty());
    // Half of the edits on subview cells go into the existing subview instead of replacing it,
    // changing the model's nested rows in place.
    if (column.type == 'V' && gen.OneIn(2)) {
      Edit(gen, column, rows[r][c].rows, cell.GetView());
    } else {
      rows[r][c] = gen.MakeValue(column);
      StoreValue(cell, column, rows[r][c]);
    }
  }
}

// Reads the committed bytes back in a separate read-only storage, so the check covers what reached
// the file rather than the open storage.
std::string DumpOf(const std::vector<uint8_t>& bytes) {
  MemoryFileStrategy file(bytes);
  Storage storage(file, kReadOnly);
  EXPECT_FALSE(storage.IsDamaged());
  return Dump(storage);
}

void RunSeed(uint32_t seed, StorageMode mode) {
  Generator gen(seed);
  Schema root{"", 'V', {}};
  // The root is an unnamed 'V' schema with one or two top-level views, v0 and possibly v1.
  int views = 1 + gen.Below(2);
  for (int v = 0; v < views; ++v) root.columns.push_back(gen.MakeSchema("v" + std::to_string(v), 0));
  std::vector<Rows> model(root.columns.size());

  MemoryFileStrategy file;
  auto storage = std::make_unique<Storage>(file, mode);
  for (const Schema& view : root.columns) {
    // Each top-level view is declared by its Describe text before any edit, and each layout change
    // must finish.
    ASSERT_EQ(storage->ChangeLayout(view.Describe()).status, LayoutStatus::kDone);
  }
  for (int step = 0; step < 60; ++step) {
    size_t v = gen.Below(static_cast<int>(root.columns.size()));
    Edit(gen, root.columns[v], model[v], storage->ViewNamed(root.columns[v].name));
    // A commit and a check follow every tenth edit, at steps 9, 19, ..., 59: six in all.
    if (step % 10 != 9) continue;
    ASSERT_TRUE(storage->Commit()) << "seed " << seed << " step " << step;
    // The expected text is the root as a single row whose cells are the top-level views, as in
    // [(v0=[...];v1=[...];)].
    std::string expected = "[(";
    for (size_t i = 0; i < root.columns.size(); ++i) {
      expected += root.columns[i].name + "=" + DumpModel(root.columns[i], model[i]) + ";";
    }
    expected += ")]";
    ASSERT_EQ(DumpOf(file.File()), expected) << "seed " << seed << " step " << step;
    // One time in three the storage is reopened on the same file in the same mode. reset runs
    // first, so the old storage is destroyed before the new one opens the file.
    if (gen.OneIn(3)) {
      // Go on editing a freshly opened storage: lazily loaded, mapped.
      storage.reset();
      storage = std::make_unique<Storage>(file, mode);
    }
  }
}

class StorageModel : public testing::TestWithParam<StorageMode> {};

TEST_P(StorageModel, random_edits_survive_commit_and_reopen) {
  // Seeds 1..SoakSeeds(12) each give a separate run with its own schema.
  const int seeds = testing_support::SoakSeeds(12);
  for (int seed = 1; seed <= seeds; ++seed) {
    RunSeed(static_cast<uint32_t>(seed), GetParam());
    // A failed ASSERT only leaves RunSeed, so the loop stops here instead of going on to further
    // seeds.
    if (HasFatalFailure()) return;
  }
}

// The suite runs once for kReadWrite and once for kExtend, named read_write and extend.
INSTANTIATE_TEST_SUITE_P(Writable, StorageModel, testing::Values(kReadWrite, kExtend),
                         [](const auto& info) { return info.param == kReadWrite ? "read_write" : "extend"; });

}  // namespace
}  // namespace lodex
