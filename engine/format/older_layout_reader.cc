/*
 * Reads an older-layout root entry byte by byte through a 512-byte buffer that the strategy
 * refills, building varints, column references and text from those bytes. Any failure sets failed_
 * and marks the strategy damaged, and every later read then returns false. TakeRows charges row
 * counts against one budget taken from the store, while TakeEntries asks the store whether the
 * rows fit.
 */
#include "engine/format/older_layout_reader.h"

#include "engine/io/column.h"
#include "engine/table/table_store.h"
#include "engine/util/varint.h"

namespace lodex {

namespace {

// The fewest bytes a row of a table with a subview column takes: that subview's row count.
constexpr int kEntryBytes = 1;

}  // namespace

OlderLayoutReader::OlderLayoutReader(TableStore& store, int32_t position)
    : persist_(store), bufferStart_(position), rowsLeft_(store.RowBudget()) {}

void OlderLayoutReader::Fail() {
  failed_ = true;
  persist_.GetStrategy().MarkDamaged();
}

bool OlderLayoutReader::ReadByte(uint8_t* byte) {
  if (failed_) return false;
  if (taken_ == filled_) {
    // The next read starts where the used bytes ended: with bufferStart_ at 100 and 512 bytes
    // filled, it reads at 612.
    bufferStart_ += filled_;
    taken_ = 0;
    filled_ = bufferStart_ < 0 ? -1 : persist_.GetStrategy().ReadAt(bufferStart_, buffer_.data(),
                                                                     buffer_.size());
    if (filled_ <= 0) {
      filled_ = 0;
      Fail();
      return false;
    }
  }
  *byte = buffer_[taken_++];
  return true;
}

bool OlderLayoutReader::GatherVarint(uint8_t* bytes, int* count) {
  // The bytes of one encoding, up to its longest form; they are decoded as everywhere else.
  const int start = *count;
  do {
    if (!ReadByte(&bytes[*count])) return false;
  } while ((bytes[(*count)++] & 0x80) == 0 && *count - start < kMaxVarintLength);
  return true;
}

bool OlderLayoutReader::ReadVarint(int32_t* value) {
  std::array<uint8_t, kMaxVarintLength> bytes{};
  int count = 0;
  *value = 0;
  if (!GatherVarint(bytes.data(), &count)) return false;
  const uint8_t* cursor = bytes.data();
  if (lodex::ReadVarint(cursor, bytes.data() + count, value)) return true;
  Fail();
  return false;
}

bool OlderLayoutReader::ReadLocation(Column& column) {
  std::array<uint8_t, 2 * kMaxVarintLength> bytes{};
  int count = 0;
  // The position follows unless the size is the single byte for 0.
  const bool gathered = GatherVarint(bytes.data(), &count) &&
                        (bytes[0] == 0x80 || GatherVarint(bytes.data(), &count));
  const uint8_t* cursor = bytes.data();
  // After a failed gather the range is empty, so the column rejects it and attaches empty.
  const bool valid = column.ReadLocation(cursor, bytes.data() + (gathered ? count : 0));
  if (!valid) Fail();
  // The store is told even on failure, so it still sees the emptied column.
  persist_.LocationRead(column);
  return valid;
}

bool OlderLayoutReader::ReadText(int32_t length, std::string* text) {
  text->clear();
  if (length < 0) {
    Fail();
    return false;
  }
  uint8_t byte = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (!ReadByte(&byte)) return false;
    text->push_back(static_cast<char>(byte));
  }
  return true;
}

bool OlderLayoutReader::TakeRows(int32_t rows) {
  // With a budget of 100, taking 60 leaves 40; taking 50 after that fails.
  if (!failed_ && rows >= 0 && rows <= rowsLeft_) {
    rowsLeft_ -= rows;
    return true;
  }
  Fail();
  return false;
}

bool OlderLayoutReader::TakeEntries(int32_t rows) {
  if (!failed_ && persist_.PlausibleRowCount(rows, kEntryBytes)) return true;
  Fail();
  return false;
}

}  // namespace lodex
