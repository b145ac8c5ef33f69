// What a table's handlers write their columns through in a commit: the columns themselves and the
// structure bytes (row counts, column references) that locate them. The commit's save context is one.
#pragma once

#include <cstdint>

namespace lodex {

class Column;
class HandlerSequence;

class ColumnWriter {
 public:
  virtual ~ColumnWriter() = default;

  // Puts the structure entry of `seq` (reserved 0, the description when `describe`, the row count)
  // and, when it has rows, saves each described column in order (Handler::Save).
  virtual void SaveSequence(HandlerSequence& seq, bool describe) = 0;
  // Places or writes `column`, putting its size and, when above 0, its position into the structure
  // bytes. Returns whether the column counted as changed.
  virtual bool SaveColumn(Column& column) = 0;
  // SaveColumn for a column that holds one row's item (a memo column): it keeps no room for the
  // rows its table expects, as it does not grow with them.
  virtual bool SaveItemColumn(Column& column) = 0;
  // Puts one varint into the structure bytes; nothing without a target.
  virtual void PutVarint(int32_t value) = 0;
  // Puts `length` bytes into the structure bytes; nothing without a target.
  virtual void PutBytes(const uint8_t* data, int32_t length) = 0;
  // Makes `target` (may be null) the column the structure bytes go to, after what was put before
  // has gone to the current one. Returns the previous target.
  virtual Column* SwitchTarget(Column* target) = 0;
  // True in the pass that gives columns their final places (a commit may walk the tables twice).
  virtual bool IsFinalPass() const = 0;
  // True in the write pass, which always follows the same commit's layout pass.
  virtual bool IsWritePass() const = 0;
  // True when the columns go to a stream as a whole datafile: every column counts as changed and
  // none is re-attached.
  virtual bool IsStreaming() const = 0;
};

}  // namespace lodex
