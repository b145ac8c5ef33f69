// Reading a datafile of the older layout: no tail and no table of contents, but one root entry
// read straight from the file, in which every property's column references (and, for subviews,
// each row's row count followed by that subview's own data) follow one another in description
// order. Handlers pull what they need through OldDefine, in that order, as from any EntryReader.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/table/entry_reader.h"

namespace lodex {

class Column;
class TableStore;

class OlderLayoutReader final : public EntryReader {
 public:
  // Reads from `position` of `store`'s datafile on. REQUIRES: the store outlives the reader.
  OlderLayoutReader(TableStore& store, int32_t position);

  // One varint; false (value 0), marking the datafile damaged, when the datafile ends first.
  [[nodiscard]] bool ReadVarint(int32_t* value) override;
  // One column reference (size, then a position when the size is above 0): attaches `column`
  // there, clean, and hands it to the store, which records its bytes as used or empties a column
  // outside the datafile. A truncated reference or a negative size attaches it empty and marks the
  // datafile damaged.
  bool ReadLocation(Column& column) override;
  // `length` bytes as text; false, marking the datafile damaged, when they are not all there.
  [[nodiscard]] bool ReadText(int32_t length, std::string* text);
  // Counts `rows` more rows against what the datafile can hold (8 per byte, plus a margin): the
  // older layout lets a few bytes claim a table of any size, so every table's count is charged to
  // one budget. False, marking the datafile damaged, once the budget is spent.
  [[nodiscard]] bool TakeRows(int32_t rows) override;
  // For a table with subview columns, whose every row holds at least a one-byte row count in
  // them: false, marking the datafile damaged, when the datafile is too short for `rows` of those.
  [[nodiscard]] bool TakeEntries(int32_t rows) override;
  // True once a read failed: later reads give nothing.
  bool Failed() const override { return failed_; }

  TableStore& PersistOf() const override { return persist_; }

 private:
  bool ReadByte(uint8_t* byte);
  // Appends the bytes of one varint encoding to bytes[*count...], advancing *count.
  bool GatherVarint(uint8_t* bytes, int* count);
  void Fail();

  TableStore& persist_;
  // File position of buffer_[0], and the bytes of buffer_ filled and already taken.
  int32_t bufferStart_;
  int32_t filled_ = 0;
  int32_t taken_ = 0;
  int64_t rowsLeft_;
  bool failed_ = false;
  std::array<uint8_t, 512> buffer_{};
};

}  // namespace lodex
