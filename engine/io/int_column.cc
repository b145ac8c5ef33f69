#include "engine/io/int_column.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace lodex {
namespace {

static_assert(std::endian::native == std::endian::little, "values are handed over in little-endian order");

template <typename T>
T ReverseBytes(T value) {
  using U = std::make_unsigned_t<T>;
  U bits = static_cast<U>(value);
  if constexpr (sizeof(T) == 2) bits = __builtin_bswap16(bits);
  if constexpr (sizeof(T) == 4) bits = __builtin_bswap32(bits);
  if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
  return static_cast<T>(bits);
}

int64_t GetZero(IntColumn&, int32_t) { return 0; }
bool SetZero(IntColumn&, int32_t, int64_t value) { return value == 0; }

// The widths needed by the values 0 to 15.
constexpr int kSmallValueWidths[16] = {0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Widths of columns of 1 to 7 rows in 1 to 6 bytes; 0 marks a size no width gives.
constexpr int kSmallColumnWidths[7][6] = {
    {8, 16, 1, 32, 2, 4}, {4, 8, 1, 16, 2, 0}, {2, 4, 8, 1, 0, 16}, {2, 4, 0, 8, 1, 0},
    {1, 2, 4, 0, 8, 0},   {1, 2, 4, 0, 0, 8},  {1, 2, 0, 4, 0, 0},
};

// Saved sizes of columns of 1 to 4 rows at widths 1, 2 and 4: for each, the one size the table above maps
// back to that width.
constexpr int kSmallColumnSizes[3][4] = {{3, 3, 4, 5}, {5, 5, 1, 1}, {6, 1, 2, 2}};

bool IsPacked(int width) { return width == 1 || width == 2 || width == 4; }

}  // namespace

template <int kBits>
int64_t IntColumn::GetBits(IntColumn& column, int32_t row) {
  constexpr int kPerByte = 8 / kBits;
  const uint8_t byte = *column.ReadPointer(row / kPerByte);
  return (byte >> (row % kPerByte * kBits)) & ((1 << kBits) - 1);
}

template <int kBits>
bool IntColumn::SetBits(IntColumn& column, int32_t row, int64_t value) {
  constexpr int kPerByte = 8 / kBits;
  constexpr uint8_t kMask = (1 << kBits) - 1;
  if (static_cast<uint64_t>(value) > kMask) return false;
  const int shift = row % kPerByte * kBits;
  uint8_t* byte = column.WritePointer(row / kPerByte);
  *byte = static_cast<uint8_t>((*byte & ~(kMask << shift)) | (value << shift));
  return true;
}

// Whole-byte values never straddle a segment or the gap: the column's offsets all stay multiples of the
// value size once the width exceeds 8 (the gap is closed on widening).
template <typename T, bool kSwapped>
int64_t IntColumn::GetWhole(IntColumn& column, int32_t row) {
  T value;
  std::memcpy(&value, column.ReadPointer(row * static_cast<int32_t>(sizeof(T))), sizeof(T));
  if constexpr (kSwapped) value = ReverseBytes(value);
  return value;
}

template <typename T, bool kSwapped>
bool IntColumn::SetWhole(IntColumn& column, int32_t row, int64_t value) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return false;
  T stored = static_cast<T>(value);
  if constexpr (kSwapped) stored = ReverseBytes(stored);
  std::memcpy(column.WritePointer(row * static_cast<int32_t>(sizeof(T))), &stored, sizeof(T));
  return true;
}

// Indexed by the bit length of the width, plus 3 for swapped widths of 16 bits and more.
const IntColumn::Accessors IntColumn::kAccessors[11] = {
    {GetZero, SetZero},
    {GetBits<1>, SetBits<1>},
    {GetBits<2>, SetBits<2>},
    {GetBits<4>, SetBits<4>},
    {GetWhole<int8_t, false>, SetWhole<int8_t, false>},
    {GetWhole<int16_t, false>, SetWhole<int16_t, false>},
    {GetWhole<int32_t, false>, SetWhole<int32_t, false>},
    {GetWhole<int64_t, false>, SetWhole<int64_t, false>},
    {GetWhole<int16_t, true>, SetWhole<int16_t, true>},
    {GetWhole<int32_t, true>, SetWhole<int32_t, true>},
    {GetWhole<int64_t, true>, SetWhole<int64_t, true>},
};

IntColumn::IntColumn(Strategy* strategy, int valueSize)
    : Column(strategy), getter_(GetZero), setter_(SetZero), valueSize_(valueSize) {}

void IntColumn::SetWidth(int bits) {
  int index = std::bit_width(static_cast<unsigned>(bits));
  if (index > 4 && GetStrategy() != nullptr && GetStrategy()->IsSwapped()) index += 3;
  width_ = bits;
  getter_ = kAccessors[index].get;
  setter_ = kAccessors[index].set;
}

void IntColumn::SetRows(int32_t rows) {
  rows_ = rows;
  if (rows <= 0) return;
  const int width = WidthFromSize(rows, Size());
  if (width >= 0) {
    SetWidth(width);
    return;
  }
  if (GetStrategy() != nullptr) GetStrategy()->MarkDamaged();
  AttachAt(0, 0);
  SetWidth(0);
}

const uint8_t* IntColumn::GetRaw(int32_t row, int32_t* length) {
  const int64_t value = getter_(*this, row);
  uint8_t* raw = values_.Next().data();
  std::memcpy(raw, &value, static_cast<size_t>(valueSize_));
  *length = valueSize_;
  return raw;
}

int64_t IntColumn::ValueOf(const void* bytes) const {
  if (valueSize_ == 8) {
    int64_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
  }
  int32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

void IntColumn::SetRaw(int32_t row, const void* value) { SetValue(row, ValueOf(value)); }

void IntColumn::SetInt(int32_t row, int32_t value) { SetValue(row, value); }

bool IntColumn::GetWideValues(int32_t row, int32_t count, void* values) {
  if (getter_ != &GetWhole<int64_t, false>) return false;
  if (count <= 0) return true;
  Bytes buffer;
  const int32_t length = count * 8;
  std::memcpy(values, ReadRange(row * 8, length, buffer, false), static_cast<size_t>(length));
  return true;
}

template <typename T>
int32_t IntColumn::GetWholeInts(int32_t row, int32_t count, int32_t* values) {
  constexpr int32_t kSize = sizeof(T);
  ColumnRun run = ColumnRun::Merged(*this, row * kSize, (row + count) * kSize);
  const uint8_t* piece = nullptr;
  int32_t length = 0;
  int32_t read = 0;
  // Whole-byte values never straddle a piece (see GetWhole).
  while (run.Next(&piece, &length)) {
    for (int32_t at = 0; at + kSize <= length; at += kSize) {
      T value;
      std::memcpy(&value, piece + at, sizeof value);
      values[read++] = static_cast<int32_t>(value);
    }
  }
  return read;
}

void IntColumn::GetInts(int32_t row, int32_t count, int32_t* values) {
  int32_t read = 0;
  if (getter_ == &GetWhole<int8_t, false>) {
    read = GetWholeInts<int8_t>(row, count, values);
  } else if (getter_ == &GetWhole<int16_t, false>) {
    read = GetWholeInts<int16_t>(row, count, values);
  } else if (getter_ == &GetWhole<int32_t, false>) {
    read = GetWholeInts<int32_t>(row, count, values);
  }
  for (; read < count; ++read) values[read] = GetInt(row + read);
}

void IntColumn::SetInts(int32_t row, const int32_t* values, int32_t count) {
  if (setter_ == &SetWhole<int32_t, false>) {
    WriteRange(row * static_cast<int32_t>(sizeof *values), Bytes(values, count * static_cast<int32_t>(sizeof *values), false));
    return;
  }
  for (int32_t i = 0; i < count; ++i) SetValue(row + i, values[i]);
}

void IntColumn::SetValue(int32_t row, int64_t value) {
  if (setter_(*this, row, value)) return;
  Widen(value);
  setter_(*this, row, value);
}

// Grows the width to one that holds value and re-stores every row at it, from the last row down so that
// no value is overwritten before it has been read. Columns of 8-byte values go straight to 64 bits.
void IntColumn::Widen(int64_t value) {
  const int width = valueSize_ == 8 ? 64 : WidthFor(static_cast<int32_t>(value));
  if (width <= width_) return;
  const int32_t needed = ColumnBytes((static_cast<int64_t>(width) * rows_ + 7) / 8);
  const bool wasZero = width_ == 0;
  // At width 0 every row is 0, whatever bytes the column may hold: it restarts from zero bytes.
  if (wasZero) RemoveBytes(0, Size());
  // A column loaded with a saved small-column size may hold more bytes than the new width needs; the
  // values all lie in front of the surplus.
  if (needed < Size()) RemoveBytes(needed, Size() - needed);
  // Zero-filled: rows are re-stored into the new bytes one value at a time, and the bits behind
  // the last row are saved with the column.
  InsertZeroes(Size(), needed - Size(), true);
  if (width > 8) CloseGap();
  const Getter oldGetter = getter_;
  SetWidth(width);
  if (wasZero) return;
  for (int32_t row = rows_ - 1; row >= 0; --row) setter_(*this, row, oldGetter(*this, row));
}

void IntColumn::InsertInts(int32_t row, const void* value, int32_t count) {
  if (count <= 0) return;
  const int64_t stored = ValueOf(value);
  // Widened before the rows open, so that widening never reads a row that holds no value yet.
  // Bytes shared by several rows are zero-filled: each row is then set into them bit by bit.
  if (stored != 0) Widen(stored);
  Shift(row, count, stored == 0 || IsPacked(width_));
  if (stored == 0) return;
  for (int32_t i = 0; i < count; ++i) setter_(*this, row + i, stored);
}

template <typename T>
bool IntColumn::AppendWhole(int64_t value) {
  if (setter_ != &SetWhole<T, false> || value < std::numeric_limits<T>::min() ||
      value > std::numeric_limits<T>::max()) {
    return false;
  }
  const T stored = static_cast<T>(value);
  Append(reinterpret_cast<const uint8_t*>(&stored), static_cast<int32_t>(sizeof stored));
  ++rows_;
  return true;
}

void IntColumn::AppendValue(const void* value) {
  const int64_t number = ValueOf(value);
  // The bytes go at the column's end, which must then be the end of the last row.
  if (width_ >= 8 && Size() == int64_t{rows_} * (width_ / 8) &&
      (AppendWhole<int8_t>(number) || AppendWhole<int16_t>(number) || AppendWhole<int32_t>(number) ||
       AppendWhole<int64_t>(number))) {
    return;
  }
  InsertInts(rows_, value, 1);
}

void IntColumn::RemoveInts(int32_t row, int32_t count) {
  if (count > 0) Shift(row, -count, false);
}

// Opens (delta > 0, zero-filled on request) or closes (delta < 0) room for delta rows at row. The
// row count changes only once the bytes are in place.
void IntColumn::Shift(int32_t row, int32_t delta, bool clear) {
  if (IsPacked(width_)) {
    ShiftPacked(row, delta, clear);
    return;
  }
  const int32_t bytes = width_ / 8;
  if (delta > 0) {
    InsertZeroes(row * bytes, ColumnBytes(int64_t{delta} * bytes), clear);
  } else {
    RemoveBytes(row * bytes, -delta * bytes);
  }
  rows_ += delta;
}

// Several rows share a byte: whole bytes are inserted where the row's byte was, the rows before it in
// that byte move into the first new byte, and the surplus slots are closed by copying rows down.
void IntColumn::ShiftPacked(int32_t row, int32_t delta, bool clear) {
  const int shift = std::countr_zero(static_cast<unsigned>(8 / width_));
  const int32_t mask = (1 << shift) - 1;
  int32_t from = row;   // first row to copy down
  int32_t distance = -delta;  // how far from further on each row is copied
  if (delta > 0) {
    const int32_t added = ColumnBytes((int64_t{delta} + mask) >> shift);
    const int32_t byte = row >> shift;
    InsertZeroes(byte, added, clear);
    if ((row & mask) != 0) {
      const uint8_t before = static_cast<uint8_t>((1 << ((row & mask) * width_)) - 1);
      const uint8_t moved = *ReadPointer(byte + added) & before;
      *WritePointer(byte + added) &= static_cast<uint8_t>(~before);
      uint8_t* first = WritePointer(byte);
      *first = static_cast<uint8_t>((*first & ~before) | moved);
    }
    from = row + delta;
    distance = static_cast<int32_t>((int64_t{added} << shift) - delta);
  }
  rows_ += delta;
  if (distance > 0) {
    for (int32_t r = from; r < rows_; ++r) setter_(*this, r, getter_(*this, r + distance));
  }
  FitSize(false);
}

void IntColumn::FitSize(bool forSave) {
  int64_t needed = (static_cast<int64_t>(width_) * rows_ + 7) / 8;
  if (forSave && rows_ >= 1 && rows_ <= 4 && IsPacked(width_)) {
    needed = kSmallColumnSizes[std::countr_zero(static_cast<unsigned>(width_))][rows_ - 1];
  }
  if (needed < Size()) {
    RemoveBytes(static_cast<int32_t>(needed), Size() - static_cast<int32_t>(needed));
  } else if (needed > Size()) {
    InsertZeroes(Size(), static_cast<int32_t>(needed) - Size(), true);
  }
}

void IntColumn::SwapOrder() {
  if (width_ <= 8) return;
  const int32_t bytes = width_ / 8;
  for (int32_t offset = 0; offset < Size();) {
    int32_t length = 0;
    uint8_t* run = WritableRun(offset, &length);
    length = std::min(length, Size() - offset);
    for (int32_t i = 0; i + bytes <= length; i += bytes) std::reverse(run + i, run + i + bytes);
    offset += length;
  }
}

int IntColumn::WidthFor(int32_t value) {
  if (value >= 0 && value <= 15) return kSmallValueWidths[value];
  const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? ~value : value);
  return magnitude >= 32768 ? 32 : magnitude >= 128 ? 16 : 8;
}

int IntColumn::WidthFromSize(int32_t rows, int32_t bytes) {
  if (rows <= 0 || bytes < 0) return -1;
  if (rows <= 7 && bytes >= 1 && bytes <= 6) {
    const int width = kSmallColumnWidths[rows - 1][bytes - 1];
    return width == 0 ? -1 : width;
  }
  const int64_t width = static_cast<int64_t>(bytes) * 8 / rows;
  return width == 0 || (width <= 64 && std::has_single_bit(static_cast<uint64_t>(width))) ? static_cast<int>(width)
                                                                                           : -1;
}

}  // namespace lodex
