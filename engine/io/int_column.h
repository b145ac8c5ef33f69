#pragma once

#include <array>
#include <cstdint>

#include "engine/io/column.h"
#include "engine/util/taking_turns.h"

namespace lodex {

// A column holding one integer per row, packed at 0, 1, 2, 4, 8, 16, 32 or 64 bits per value. Widths 1,
// 2 and 4 hold unsigned values (several per byte, lowest bits first); 8 and 16 hold signed values; 32 and
// 64 hold the bits as handed in. Values of 16 bits and more follow the datafile's byte order (the
// strategy's IsSwapped() when the width is chosen). Storing a value that does not fit widens the column;
// widths only grow. Values are handed in and out as valueSize bytes in this machine's order: 4 for 'I'
// and 'F' columns (float bit patterns), 8 for 'L' and 'D' columns.
class IntColumn : public Column {
 public:
  // An empty column of width 0 and 0 rows. REQUIRES: valueSize is 4 or 8.
  IntColumn(Strategy* strategy, int valueSize);

  // Sets the row count after the column was attached; with rows > 0 the width is deduced from the byte
  // size. A size that gives no valid width marks the datafile damaged (Strategy::MarkDamaged): the column
  // then drops its bytes and reads as all zeros.
  void SetRows(int32_t rows);
  // Selects the accessors for bits (0, 1, 2, 4, 8, 16, 32 or 64) and the strategy's byte order. Does not
  // touch the bytes.
  void SetWidth(int bits);

  // The value of row as a 32-bit integer (the low 32 bits of a 64-bit value). REQUIRES: 0 <= row < Rows().
  int32_t GetInt(int32_t row) { return static_cast<int32_t>(getter_(*this, row)); }
  // The value of row, sign- or zero-extended to 64 bits as its width reads it (GetRaw's bytes).
  // REQUIRES: 0 <= row < Rows().
  int64_t Get(int32_t row) { return getter_(*this, row); }
  // The value of row as valueSize bytes in one of the column's two value buffers, valid across one further
  // read (they take turns);
  // *length receives valueSize.
  const uint8_t* GetRaw(int32_t row, int32_t* length);
  // The values of rows row .. row + count - 1 as 32-bit integers (as GetInt), into `values`: read
  // piece by piece where they lie when the column holds whole bytes per value in this machine's
  // order, value by value otherwise. REQUIRES: the rows exist.
  void GetInts(int32_t row, int32_t count, int32_t* values);
  // Stores valueSize bytes at row, widening the column when the value does not fit.
  void SetRaw(int32_t row, const void* value);
  void SetInt(int32_t row, int32_t value);
  // Stores `count` values at rows row .. row + count - 1: one copy of the bytes when the column holds
  // 32-bit values in this machine's byte order, value by value (widening as needed) otherwise.
  // REQUIRES: valueSize is 4; the rows exist.
  void SetInts(int32_t row, const int32_t* values, int32_t count);
  // Copies the 8-byte values of rows row .. row + count - 1 into `values` in one pass when the column
  // holds them at 64 bits in this machine's byte order; false, copying nothing, otherwise.
  // REQUIRES: the rows exist.
  [[nodiscard]] bool GetWideValues(int32_t row, int32_t count, void* values);
  // Inserts count rows at row, each holding the valueSize bytes at value (zero when all of them are 0).
  void InsertInts(int32_t row, const void* value, int32_t count);
  // Adds one row behind the last holding the valueSize bytes at value, as InsertInts(Rows(), value,
  // 1) does: written straight behind the last value when the column holds whole bytes per value in
  // this machine's order and the value fits the width.
  void AppendValue(const void* value);
  // Removes count rows at row.
  void RemoveInts(int32_t row, int32_t count);
  // Makes the byte size exactly what rows and width need. With forSave, columns of 1 to 4 rows of width
  // 1, 2 or 4 take the sizes from which WidthFromSize recovers their width on load.
  void FitSize(bool forSave);
  // Reverses the bytes of every value of 16 bits or more, in place; narrower widths are left alone.
  void SwapOrder();

  // The narrowest width that holds value (negative values need 8 bits or more).
  static int WidthFor(int32_t value);
  // The width of a column of rows > 0 values in bytes bytes, or -1 when no width fits (a damaged file).
  static int WidthFromSize(int32_t rows, int32_t bytes);

  int Width() const { return width_; }
  int32_t Rows() const { return rows_; }
  int ValueSize() const { return valueSize_; }

 private:
  // Reads a row at the current width, sign- or zero-extended to 64 bits.
  using Getter = int64_t (*)(IntColumn& column, int32_t row);
  // Stores a value at the current width; false, changing nothing, when it does not fit.
  using Setter = bool (*)(IntColumn& column, int32_t row, int64_t value);
  struct Accessors {
    Getter get;
    Setter set;
  };
  static const Accessors kAccessors[11];

  template <int kBits>
  static int64_t GetBits(IntColumn& column, int32_t row);
  template <int kBits>
  static bool SetBits(IntColumn& column, int32_t row, int64_t value);
  template <typename T, bool kSwapped>
  static int64_t GetWhole(IntColumn& column, int32_t row);
  template <typename T, bool kSwapped>
  static bool SetWhole(IntColumn& column, int32_t row, int64_t value);

  // GetInts for whole values of type T in this machine's order; returns how many it read (all of
  // them unless the column ends early).
  template <typename T>
  int32_t GetWholeInts(int32_t row, int32_t count, int32_t* values);

  // AppendValue when the column holds values of type T in this machine's order and `value` fits
  // in T; false, changing nothing, otherwise.
  template <typename T>
  bool AppendWhole(int64_t value);
  int64_t ValueOf(const void* bytes) const;
  void SetValue(int32_t row, int64_t value);
  void Widen(int64_t value);
  void Shift(int32_t row, int32_t delta, bool clear);
  void ShiftPacked(int32_t row, int32_t delta, bool clear);

  Getter getter_;
  Setter setter_;
  TakingTurns<std::array<uint8_t, 8>> values_;  // GetRaw's results
  int width_ = 0;
  int valueSize_;
  int32_t rows_ = 0;
};

}  // namespace lodex
