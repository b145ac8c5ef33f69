/*
 * Stores I, F, L and D columns in one packed IntColumn and maps the handler interface onto its
 * raw, bulk and digest operations. Every write first passes through WholeValue, so a shorter value
 * is zero-padded to the column's value size. Columns with 8-byte values (L and D) are held at 64
 * bits: Define zero-fills a new one, and SetStoredRows restores the width after the rows are set.
 * Bulk int and double calls use the column directly only where its layout matches, and otherwise
 * fall back to the base Handler's per-item paths.
 */
#include "engine/table/number_handler.h"

#include <algorithm>
#include <cstring>

#include "engine/table/handler_sequence.h"
#include "engine/table/entry_reader.h"
#include "engine/table/read_position.h"
#include "engine/table/column_writer.h"
#include "engine/util/hash64.h"

namespace lodex {

namespace {

constexpr int kWideBits = 64;

int ValueSizeOf(char type) { return type == 'L' || type == 'D' ? 8 : 4; }

// A value of the column's size: `value` itself, or a zero-padded copy of a shorter one (the column
// always reads a whole value).
struct WholeValue {
  WholeValue(const Bytes& value, int size) {
    if (value.Size() >= size) {
      data = value.Contents();
    } else {
      // The bytes past the copied value keep the zeros from the initializer; a 4-byte value for an
      // 8-byte column leaves the last 4 bytes zero.
      std::memcpy(padded, value.Contents(), static_cast<size_t>(value.Size()));
      data = padded;
    }
  }
  uint8_t padded[8] = {};
  const uint8_t* data;
};

}  // namespace

NumberHandler::NumberHandler(const Property& prop, HandlerSequence& owner)
    : TypedHandler(prop, owner), column_(ColumnStrategy(), ValueSizeOf(prop.Type())) {
  if (IsWide()) column_.SetWidth(kWideBits);
}

void NumberHandler::Define(int rows, ReadPosition* position) {
  if (position != nullptr) position->ReadLocation(column_);
  // A new wide column with no stored bytes gets 8 zero bytes per row; 3 rows give 24 bytes.
  if (IsWide() && position == nullptr && rows > 0) column_.InsertZeroes(0, rows * 8, true);
  SetStoredRows(rows);
}

void NumberHandler::OldDefine(char, EntryReader& reader) {
  reader.ReadLocation(column_);
  SetStoredRows(Owner().RowCount());
}

void NumberHandler::SetStoredRows(int rows) {
  column_.SetRows(rows);
  // Only a damaged datafile gives a wide column another width; it is padded so no read passes its end.
  if (IsWide() && column_.Width() != kWideBits) {
    column_.SetWidth(kWideBits);
    column_.FitSize(false);
  }
}

void NumberHandler::FlipBytes() { column_.SwapOrder(); }

void NumberHandler::Save(ColumnWriter& context) {
  column_.FitSize(true);
  context.SaveColumn(column_);
}

int NumberHandler::ItemSize(int) {
  int width = column_.Width();
  // A width of 64 gives 8, a width of 4 bits gives -4, and a width of 0 gives 0.
  return width >= 8 ? width / 8 : -width;
}

const uint8_t* NumberHandler::Get(int row, int& length) {
  int32_t size = 0;
  const uint8_t* value = column_.GetRaw(row, &size);
  length = size;
  return value;
}

void NumberHandler::Set(int row, const Bytes& value) {
  column_.SetRaw(row, WholeValue(value, column_.ValueSize()).data);
}

void NumberHandler::SetInts(int row, const int32_t* values, int count) {
  if (IsWide()) {
    Handler::SetInts(row, values, count);
  } else {
    column_.SetInts(row, values, count);
  }
}

void NumberHandler::GetDoubles(int row, int count, double* values) {
  // The base per-item path also runs when the column declines the direct copy.
  if (!IsWide() || !column_.GetWideValues(row, count, values)) Handler::GetDoubles(row, count, values);
}

void NumberHandler::GetInts(int row, int count, int32_t* values) {
  if (IsWide()) {
    Handler::GetInts(row, count, values);
    return;
  }
  column_.GetInts(row, count, values);
}

void NumberHandler::Insert(int row, const Bytes& value, int count) {
  if (count > 0) column_.InsertInts(row, WholeValue(value, column_.ValueSize()).data, count);
}

void NumberHandler::Append(int, const Bytes& value) {
  column_.AppendValue(WholeValue(value, column_.ValueSize()).data);
}

void NumberHandler::Remove(int row, int count) {
  if (count > 0) column_.RemoveInts(row, count);
}

void NumberHandler::AddToDigest(Hash64& hash, int rows) {
  const int width = column_.Width();
  hash.AddWord(static_cast<uint64_t>(width));
  const int64_t bits = static_cast<int64_t>(width) * rows;
  // The count is of whole bytes, capped at the column's size; width 4 with 5 rows gives 20 bits,
  // so 2 whole bytes and 4 bits left over.
  const int32_t whole = static_cast<int32_t>(std::min<int64_t>(bits / 8, column_.Size()));
  AddToHash(column_, 0, whole, hash);
  if (bits % 8 == 0 || whole >= column_.Size()) return;
  Bytes buffer;
  const uint8_t last = *column_.ReadRange(whole, 1, buffer, false);
  // Only the low bits%8 bits of the partial byte count; 20 bits leave 4, so the mask is 0x0F.
  hash.AddWord(last & ((1u << (bits % 8)) - 1));
}

void NumberHandler::Unmapped() { column_.DropSegments(); }

}  // namespace lodex
