// How the handlers of a datafile of the older layout attach their columns: the tables' entries are
// read straight from the file, one after another, every property's column references (and, for
// subviews, each row's row count followed by that subview's own data) in description order. The
// older-layout reader is one.
#pragma once

#include <cstdint>

namespace lodex {

class Column;
class TableStore;

class EntryReader {
 public:
  virtual ~EntryReader() = default;

  // One varint; false (value 0), marking the datafile damaged, when the datafile ends first.
  [[nodiscard]] virtual bool ReadVarint(int32_t* value) = 0;
  // One column reference: attaches `column` there, clean, and hands it to the store, which records
  // its bytes as used or empties a column outside the datafile. A truncated or invalid reference
  // attaches it empty and marks the datafile damaged.
  virtual bool ReadLocation(Column& column) = 0;
  // Counts `rows` more rows against what the datafile can hold, all tables together. False,
  // marking the datafile damaged, once the budget is spent.
  [[nodiscard]] virtual bool TakeRows(int32_t rows) = 0;
  // For a table with subview columns, whose every row holds at least a one-byte row count in
  // them: false, marking the datafile damaged, when the datafile is too short for `rows` of those.
  [[nodiscard]] virtual bool TakeEntries(int32_t rows) = 0;
  // True once a read failed: later reads give nothing.
  virtual bool Failed() const = 0;
  // The store of the tables read.
  virtual TableStore& PersistOf() const = 0;
};

}  // namespace lodex
