// Free-standing rows and single cells: the values that script commands build
// and read before they reach a view.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/util/bytes.h"
#include "engine/util/cursor.h"
#include "engine/util/property.h"
#include "engine/table/sequence.h"

namespace lodex {

class Column;
class View;
class Row;

// One cell: a row of some sequence and a property. Reads go through the
// sequence's GetValue, writes through its SetValue; writing a property the
// row lacks creates the column. A cell holds no reference: it must not
// outlive the sequence of its cursor.
class CellRef {
 public:
  CellRef(Cursor cursor, const Property& property) : cursor_(cursor), property_(property) {}

  const Cursor& AsCursor() const { return cursor_; }
  const Property& PropertyOf() const { return property_; }

  // Borrows the stored item into `out`; false when the row has no such column.
  [[nodiscard]] bool Get(Bytes& out) const;
  // Stores `value`, an item of the cell's property type (the type default
  // when it is empty), converted by value when the column has another type.
  // False when nothing was stored: the row is outside its view, the value
  // does not convert, or memory ran out (see Sequence::SetValue); so do the
  // typed setters below.
  bool Set(const Bytes& value) const;
  // Set with the reason when nothing was stored (see Sequence::SetValue).
  WriteResult Write(const Bytes& value) const;

  // Typed reads take the stored bytes as they are, so read a column with its
  // own type. An absent column reads as the type's default.
  int32_t GetInt() const;
  int64_t GetLong() const;
  // The stored 4-byte float, widened.
  double GetFloat() const;
  double GetDouble() const;
  // The zero-terminated text, or "" for an empty item. The pointer stays
  // valid until the next change to the view or the next byte-item read
  // through the same stored table.
  const char* GetString() const;
  // The stored bytes, borrowed; valid as long as GetString's result would be.
  Bytes GetBytes() const;
  // A view on the subview stored in the cell; a new empty view when there
  // is none.
  View GetView() const;

  bool SetInt(int32_t value) const;
  bool SetLong(int64_t value) const;
  // Stores the value narrowed to a 4-byte float.
  bool SetFloat(double value) const;
  bool SetDouble(double value) const;
  // Stores the text with its terminating zero byte.
  bool SetString(std::string_view text) const;
  // SetString with the reason when nothing was stored.
  WriteResult WriteString(std::string_view text) const;
  bool SetBytes(const Bytes& value) const;
  // Stores a copy of the rows of `view` as the subview.
  bool SetView(const View& view) const;

  // The part [offset, offset + length) of a byte item (types B, M and S; a
  // text's item is its text, without the terminating zero byte). A
  // length of 0, or one running past the end, means up to the end; an offset
  // at or past the end, or an absent column, gives an empty result. The
  // result borrows the stored bytes; without `noCopy`, bytes that had to be
  // assembled from several pieces are returned as a private copy. With
  // `noCopy`, an item kept in a column of its own gives only the first
  // contiguous stretch at the offset, which may be shorter than asked.
  Bytes Access(int32_t offset, int32_t length, bool noCopy) const;

  // Writes `bytes` at `offset` and changes the item's size by `diff` (raised
  // first so that the written bytes fit): a negative diff removes bytes after
  // the written ones, a positive one inserts room for them. Bytes inserted
  // but not written are zero. A text (type S) is changed without its
  // terminating zero byte and keeps one: a change that would leave a zero
  // byte inside the text fails and leaves it as it was. False when the row
  // has no such column, when the item would pass 2^31 - 1 bytes, or when
  // memory runs out. A byte item (type B) is given a column of its own and
  // changed there, so that a change costs what it writes and moves, not the
  // whole item.
  [[nodiscard]] bool Modify(const Bytes& bytes, int32_t offset, int32_t diff) const;

 private:
  // Modify's work, which throws when memory runs out.
  bool ModifyItem(const Bytes& bytes, int32_t offset, int32_t diff) const;
  // True when the cell's column holds texts (S), whose items end in a zero
  // byte that is no part of the text.
  bool HoldsText() const;
  // The size of the item's contents: a text's without its terminator.
  int32_t ContentSize(const Bytes& item) const;
  // The column that holds this cell's byte item and nothing else, or null.
  Column* OwnColumn() const;
  // The byte item's own column (made when missing) when Modify may change
  // it directly: a B column of this sequence whose dependents need no value
  // notices. Null otherwise.
  Column* ModifiableColumn() const;
  static void ModifyColumn(Column& column, const Bytes& bytes, int32_t offset, int32_t diff);
  static Bytes AccessColumn(Column& column, int32_t offset, int32_t length, bool noCopy);

  Cursor cursor_;
  Property property_;
};

// An owned one-row value: a fresh one-row table that belongs to no storage.
// Copies and assignments copy the values; a row is its own cursor (the
// table, row 0).
class Row {
 public:
  // An empty row: no columns. Inserting it into a view inserts default rows.
  Row();
  // Copies every value of the given row.
  explicit Row(const RowRef& source);
  Row(const Row& other);
  // Copies the source's values into this row (nothing when it is this row).
  Row& operator=(const Row& other);
  Row& operator=(const RowRef& source);
  ~Row() = default;

  Cursor AsCursor() const { return Cursor{table_.get(), 0}; }
  RowRef AsRowRef() const { return RowRef(AsCursor()); }
  CellRef operator[](const Property& property) const { return CellRef(AsCursor(), property); }

  // A copy of `a` to which every value of `b` is then written: a property in
  // both ends with b's value, and b's new columns follow a's.
  friend Row operator+(const Row& a, const Row& b);

 private:
  void CopyFrom(const Cursor& source);

  SequenceRef<> table_;
};

}  // namespace lodex
