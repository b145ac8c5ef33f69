// Reading a datafile of the older layout: no tail and no table of contents, but one root entry
// read straight from the file, in which every property's column references (and, for subviews,
// each row's row count followed by that subview's own data) follow one another in description
// order. Handlers pull what they need through OldDefine, in that order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lodex {

class Column;
class Persist;

class OlderLayoutReader {
 public:
  // Reads from `position` of `persist`'s datafile on. REQUIRES: the persist outlives the reader.
  OlderLayoutReader(Persist& persist, int32_t position);

  // One varint; false (value 0), marking the datafile damaged, when the datafile ends first.
  [[nodiscard]] bool ReadVarint(int32_t* value);
  // One column reference (size, then a position when the size is above 0): attaches `column`
  // there, clean, and hands it to the persist, which records its bytes as used or empties a column
  // outside the datafile. A truncated reference or a negative size attaches it empty and marks the
  // datafile damaged.
  bool ReadLocation(Column& column);
  // `length` bytes as text; false, marking the datafile damaged, when they are not all there.
  [[nodiscard]] bool ReadText(int32_t length, std::string* text);
  // Counts `rows` more rows against what the datafile can hold (8 per byte, plus a margin): the
  // older layout lets a few bytes claim a table of any size, so every table's count is charged to
  // one budget. False, marking the datafile damaged, once the budget is spent.
  [[nodiscard]] bool TakeRows(int32_t rows);
  // For a table with subview columns, whose every row holds at least a one-byte row count in
  // them: false, marking the datafile damaged, when the datafile is too short for `rows` of those.
  [[nodiscard]] bool TakeEntries(int32_t rows);
  // True once a read failed: later reads give nothing.
  bool Failed() const { return failed_; }

  Persist& PersistOf() const { return persist_; }

 private:
  bool ReadByte(uint8_t* byte);
  // Appends the bytes of one varint encoding to bytes[*count...], advancing *count.
  bool GatherVarint(uint8_t* bytes, int* count);
  void Fail();

  Persist& persist_;
  // File position of buffer_[0], and the bytes of buffer_ filled and already taken.
  int32_t bufferStart_;
  int32_t filled_ = 0;
  int32_t taken_ = 0;
  int64_t rowsLeft_;
  bool failed_ = false;
  std::array<uint8_t, 512> buffer_{};
};

}  // namespace lodex
