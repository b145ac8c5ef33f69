#pragma once

#include "engine/io/int_column.h"
#include "engine/table/typed_handler.h"

namespace lodex {

// The handler of number columns: I (IntHandler) and F (FloatHandler) keep 4-byte values at an adaptive
// width, L (LongHandler) and D (DoubleHandler) keep 8-byte values at a fixed 64 bits. All four behave
// alike; the property's type letter selects the value size and the comparison order (F values compare as
// floats although they are packed like integers).
class NumberHandler : public TypedHandler {
 public:
  // REQUIRES: the property's type is I, F, L or D.
  NumberHandler(const Property& prop, HandlerSequence& owner);

  // With a position, attaches to the stored column; then sets the row count (deducing the width of I
  // and F columns from the stored size; an absent column reads as all zeros).
  void Define(int rows, ReadPosition* position) override;
  // The older layout keeps the same packed column: its reference, then the owning table's rows.
  void OldDefine(char type, EntryReader& reader) override;
  void FlipBytes() override;
  // Shrinks the column to its exact (save) size and hands it to the commit.
  void Save(ColumnWriter& context) override;
  // The width in bytes, or minus the number of bits for widths below 8 (0 for width 0).
  int ItemSize(int row) override;
  // The value as 4 or 8 bytes in the column's value buffer (overwritten by the next read).
  const uint8_t* Get(int row, int& length) override;
  void Set(int row, const Bytes& value) override;
  // One pass over the column for I and F columns.
  void SetInts(int row, const int32_t* values, int count) override;
  // One copy of the column's bytes for L and D columns held in this machine's byte order.
  void GetDoubles(int row, int count, double* values) override;
  // Narrow columns are read value by value through the column's getter, without the items.
  void GetInts(int row, int count, int32_t* values) override;
  void Insert(int row, const Bytes& value, int count) override;
  void Append(int row, const Bytes& value) override;
  void Remove(int row, int count) override;
  // The width and the packed values' bytes, read in place (the unused bits of a last partial
  // byte left out).
  void AddToDigest(Hash64& hash, int rows) override;
  void Unmapped() override;
  IntColumn* NumberColumn() override { return &column_; }

 private:
  bool IsWide() const { return column_.ValueSize() == 8; }
  // Sets the row count of the attached column, deducing its width.
  void SetStoredRows(int rows);

  IntColumn column_;
};

}  // namespace lodex
