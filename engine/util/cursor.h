#pragma once

#include <cstdint>

namespace lodex {

class Sequence;

// A pointer to one row: a sequence and a row index. It holds no reference to the sequence and must not
// outlive it.
struct Cursor {
  Sequence* sequence = nullptr;
  int32_t row = 0;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// A cursor used as the row it designates: reading a cell through it reads that row of the sequence, and
// assigning a row to it copies the values into that row. Like a cursor it holds no reference; the cell
// operations are those of the sequence it points into.
class RowRef {
 public:
  explicit RowRef(Cursor cursor) : cursor_(cursor) {}
  const Cursor& AsCursor() const { return cursor_; }
  Sequence* GetSequence() const { return cursor_.sequence; }
  int32_t Row() const { return cursor_.row; }

 private:
  Cursor cursor_;
};

}  // namespace lodex
