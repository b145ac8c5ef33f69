#pragma once

#include <string_view>

#include "engine/table/bytes_handler.h"

namespace lodex {

// The handler of text columns (S): a byte-string column whose items are texts with their terminating
// zero byte, except the empty text, which is stored as an item of 0 bytes.
class StringHandler : public BytesHandler {
 public:
  using BytesHandler::BytesHandler;

  // The text's length without its terminator (0 for the empty text).
  int ItemSize(int row) override;
  // As for byte strings, but an item of 0 bytes reads as the empty text "" of length 1.
  const uint8_t* Get(int row, int& length) override;
  // A value of exactly 1 byte (the empty text) is stored as an item of 0 bytes.
  void Set(int row, const Bytes& value) override;
  void Insert(int row, const Bytes& value, int count) override;
  void Append(int row, const Bytes& value) override;
  StringHandler* TextHandler() override { return this; }

  // The text at `row` up to its first zero byte, never past the item: what Get gives, taken in
  // place when it lies in one piece of the data column. Valid as long as Get's result would be.
  std::string_view TextAt(int row);
};

}  // namespace lodex
