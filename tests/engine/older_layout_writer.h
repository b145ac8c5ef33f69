// A writer of datafiles in the older layout, for tests: no real files of that layout are at hand,
// so fixtures are made here from the format's description of the bytes. Header "JL" 1A 80 and the
// root entry's position little-endian; column bytes one after the other behind it; the root entry
// last: a 0 varint, the description's length and text, then every property's data in description
// order: a size and a position for integer columns and for 'S' texts (back to back, each with its
// zero byte, without sizes); data and sizes references for 'B' (in either order); sizes and
// positions columns for 'M', whose items lie in columns of their own; for 'V', every row's row
// count followed, when not 0, by that subview's own data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/int_column.h"
#include "engine/util/varint.h"

namespace lodex::testing_support {

struct OldTable;

// One property of a table: its values by row (numbers for 'I' and 'L', items for 'S', 'B' and 'M',
// tables for 'V').
struct OldColumn {
  std::string name;
  char type = 'I';
  std::vector<int64_t> numbers;
  std::vector<std::string> items;
  std::vector<OldTable> tables;
};

struct OldTable {
  int rows = 0;
  std::vector<OldColumn> columns;
};

// How the writer departs from the plain layout, as older writers did.
struct OldWriteOptions {
  // 'B' columns give their sizes reference before their data reference.
  bool exchangeBytesReferences = false;
  // The last text of each 'S' column goes without its zero byte.
  bool dropLastTerminator = false;
};

// The description of a table's columns, "name:I,sub[...]" ('M' stays 'M', as older files wrote).
inline std::string OldDescription(const OldTable& table) {
  std::string text;
  for (const OldColumn& column : table.columns) {
    if (!text.empty()) text += ',';
    text += column.name;
    if (column.type == 'V') {
      OldTable shape;
      if (!column.tables.empty()) shape = column.tables.front();
      text += '[' + OldDescription(shape) + ']';
    } else {
      text += ':';
      text += column.type;
    }
  }
  return text;
}

class OlderLayoutWriter {
 public:
  explicit OlderLayoutWriter(OldWriteOptions options = {}) : options_(options) {}

  // The datafile of a root whose one row holds `root`'s columns; `description` replaces the one
  // derived from the columns when given.
  std::vector<uint8_t> Write(const OldTable& root, const std::string* description = nullptr) {
    file_.assign({'J', 'L', 0x1A, 0x80, 0, 0, 0, 0});
    entry_.clear();
    const std::string text = description != nullptr ? *description : OldDescription(root);
    Varint(0);
    Varint(static_cast<int32_t>(text.size()));
    entry_.insert(entry_.end(), text.begin(), text.end());
    TableData(root);
    const auto at = static_cast<uint32_t>(file_.size());
    for (int i = 0; i < 4; ++i) file_[4 + i] = static_cast<uint8_t>(at >> (8 * i));
    file_.insert(file_.end(), entry_.begin(), entry_.end());
    return file_;
  }

 private:
  void Varint(int32_t value) {
    uint8_t bytes[kMaxVarintLength];
    uint8_t* cursor = bytes;
    WriteVarint(cursor, value);
    entry_.insert(entry_.end(), bytes, cursor);
  }

  // Places `bytes` in the file and gives their reference in the entry.
  void Reference(const std::vector<uint8_t>& bytes) {
    Varint(static_cast<int32_t>(bytes.size()));
    if (bytes.empty()) return;
    Varint(static_cast<int32_t>(file_.size()));
    file_.insert(file_.end(), bytes.begin(), bytes.end());
  }

  // A packed integer column as the current layout also keeps them.
  static std::vector<uint8_t> Packed(const std::vector<int64_t>& values, int valueSize) {
    IntColumn column(nullptr, valueSize);
    if (valueSize == 8) column.SetWidth(64);
    const int64_t zero = 0;
    column.InsertInts(0, &zero, static_cast<int32_t>(values.size()));
    for (size_t row = 0; row < values.size(); ++row) {
      const auto narrow = static_cast<int32_t>(values[row]);
      const void* value = valueSize == 8 ? static_cast<const void*>(&values[row]) : &narrow;
      column.SetRaw(static_cast<int32_t>(row), value);
    }
    column.FitSize(true);
    Bytes buffer;
    const uint8_t* bytes = column.ReadRange(0, column.Size(), buffer, true);
    return std::vector<uint8_t>(bytes, bytes + column.Size());
  }

  static std::vector<int64_t> Lengths(const std::vector<std::string>& items) {
    std::vector<int64_t> lengths;
    for (const std::string& item : items) lengths.push_back(static_cast<int64_t>(item.size()));
    return lengths;
  }

  void TableData(const OldTable& table) {
    for (const OldColumn& column : table.columns) ColumnData(column);
  }

  void ColumnData(const OldColumn& column) {
    switch (column.type) {
      case 'L': Reference(Packed(column.numbers, 8)); break;
      case 'S': Reference(Texts(column.items)); break;
      case 'B': ByteItems(column.items); break;
      case 'M': Memos(column.items); break;
      case 'V':
        for (const OldTable& table : column.tables) {
          Varint(table.rows);
          if (table.rows != 0) TableData(table);
        }
        break;
      default: Reference(Packed(column.numbers, 4)); break;
    }
  }

  std::vector<uint8_t> Texts(const std::vector<std::string>& items) const {
    std::vector<uint8_t> data;
    for (const std::string& item : items) {
      data.insert(data.end(), item.begin(), item.end());
      data.push_back(0);
    }
    if (options_.dropLastTerminator && !data.empty()) data.pop_back();
    return data;
  }

  void ByteItems(const std::vector<std::string>& items) {
    std::vector<uint8_t> data;
    for (const std::string& item : items) data.insert(data.end(), item.begin(), item.end());
    const std::vector<uint8_t> sizes = Packed(Lengths(items), 4);
    if (options_.exchangeBytesReferences) {
      Reference(sizes);
      Reference(data);
    } else {
      Reference(data);
      Reference(sizes);
    }
  }

  void Memos(const std::vector<std::string>& items) {
    std::vector<int64_t> positions;
    for (const std::string& item : items) {
      positions.push_back(item.empty() ? 0 : static_cast<int64_t>(file_.size()));
      file_.insert(file_.end(), item.begin(), item.end());
    }
    Reference(Packed(Lengths(items), 4));
    Reference(Packed(positions, 4));
  }

  OldWriteOptions options_;
  std::vector<uint8_t> file_;
  std::vector<uint8_t> entry_;
};

}  // namespace lodex::testing_support
