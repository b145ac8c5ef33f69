#include "engine/table/string_handler.h"

#include <cstring>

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

std::string_view StringHandler::TextAt(int row) {
  int length = 0;
  const uint8_t* item = ItemInPlace(row, length);
  if (item == nullptr) {
    item = Get(row, length);
  } else if (length == 0 || item[length - 1] != 0) {
    return {};
  }
  const char* text = reinterpret_cast<const char*>(item);
  return {text, strnlen(text, static_cast<std::size_t>(length))};
}

void StringHandler::Set(int row, const Bytes& value) { BytesHandler::Set(row, Stored(value)); }

void StringHandler::Insert(int row, const Bytes& value, int count) {
  BytesHandler::Insert(row, Stored(value), count);
}

void StringHandler::Append(int row, const Bytes& value) { BytesHandler::Append(row, Stored(value)); }

}  // namespace lodex
