#include "engine/table/string_handler.h"

namespace lodex {

namespace {

constexpr uint8_t kEmptyText[1] = {0};

// The stored form of a text value: the empty text (its terminator alone) is kept as no bytes at all.
Bytes Stored(const Bytes& value) {
  return value.Size() == 1 ? Bytes() : Bytes(value.Contents(), value.Size(), false);
}

}  // namespace

int StringHandler::ItemSize(int row) {
  int length = ItemLength(row);
  return length > 0 ? length - 1 : 0;
}

const uint8_t* StringHandler::Get(int row, int& length) {
  const uint8_t* item = BytesHandler::Get(row, length);
  // Stored text ends with its zero byte; an item without one (a damaged file) reads as empty
  // text rather than letting readers run past its end.
  if (length > 0 && item[length - 1] == 0) return item;
  length = 1;
  return kEmptyText;
}

void StringHandler::Set(int row, const Bytes& value) { BytesHandler::Set(row, Stored(value)); }

void StringHandler::Insert(int row, const Bytes& value, int count) {
  BytesHandler::Insert(row, Stored(value), count);
}

}  // namespace lodex
