#pragma once

#include <cstdint>

#include "engine/util/bytes.h"
#include "engine/util/property.h"

namespace lodex {

class Column;
class Hash64;
class IntColumn;
class EntryReader;
class ColumnWriter;
class StringHandler;
struct ReadPosition;

// The accessor of one column of a sequence: it serves one property and holds (or reaches) one item per
// row. Items travel as Bytes; numbers as their 4 or 8 bytes, texts with their terminating zero byte, and
// subviews as one sequence pointer.
class Handler {
 public:
  explicit Handler(const Property& prop) : prop_(prop) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  virtual ~Handler() = default;

  // Sets the column up for `rows` rows: with a read position, attaches to the stored columns whose
  // references it reads (advancing it); without, creates an empty column of `rows` default items.
  virtual void Define(int rows, ReadPosition* position);
  // Attaches the columns of a datafile of the older layout, whose references `reader` gives in the
  // order the handler asks for them; `type` is the described type letter ('M' for a memo column).
  // The owning table's row count is set. The base reads nothing.
  virtual void OldDefine(char type, EntryReader& reader);
  // Byte-swaps the stored numbers of a datafile written on a machine of the other byte order.
  virtual void FlipBytes();
  // Hands this column's stored columns to a commit's save, once in each of its passes: the layout
  // pass places them, the write pass writes them. Both calls must save the same columns in the same
  // order (the commit's writer checks it). The base stores nothing.
  virtual void Save(ColumnWriter& context);
  // Size of the item at `row` (its meaning depends on the type, see the typed handlers).
  virtual int ItemSize(int row) = 0;
  // The item at `row`; sets `length`. The pointer keeps the lifetime rule of Sequence::GetValue: valid
  // until the next change to this column and across one further read.
  virtual const uint8_t* Get(int row, int& length) = 0;
  // Replaces the item at `row`.
  virtual void Set(int row, const Bytes& value) = 0;
  // Replaces the items at rows row .. row + count - 1 by the 4-byte values `values`, as that many Sets
  // would (and may throw as Set does). The base calls Set for each.
  virtual void SetInts(int row, const int32_t* values, int count);
  // Writes `values` into rows first .. first + count - 1, which were just added holding defaults,
  // as every row behind them does; an empty value keeps its row's default. As that many Sets would (and
  // may throw as Set does). REQUIRES: no value lies in this column. The base calls Set for each.
  virtual void SetAppended(int first, const Bytes* values, int count);
  // Reads the items at rows row .. row + count - 1 into `values`, each as its first 4 bytes read as
  // an integer, zero-padded when shorter (as CellRef::GetInt reads a cell). The base reads item by
  // item.
  virtual void GetInts(int row, int count, int32_t* values);
  // Reads the items at rows row .. row + count - 1 into `values`, each as its first 8 bytes read as a
  // double, zero-padded when shorter (as CellRef::GetDouble reads a cell). The base reads item by item.
  virtual void GetDoubles(int row, int count, double* values);
  // Adds the items of rows 0 .. rows - 1 to `hash` as the column holds them, so that an equal
  // hash over an equal row count means equal items (to the hash's strength). The base adds each
  // item's length and bytes; the stored handlers read their columns' bytes in place.
  virtual void AddToDigest(Hash64& hash, int rows);
  // Inserts `count` copies of `value` before `row`.
  virtual void Insert(int row, const Bytes& value, int count) = 0;
  // Adds `value` as the item of a new row behind the last (`row`, the column's row count), as
  // Insert(row, value, 1) does, which the base calls; the stored columns write it behind their
  // last item without the general insert's shifting.
  virtual void Append(int row, const Bytes& value);
  virtual void Remove(int row, int count) = 0;
  // The column that holds the byte item of `row` by itself (made on request with `create`), or null
  // when this handler keeps no such columns.
  virtual Column* ItemColumn(int row, bool create);
  // True when the column belongs to a stored table (and so takes part in commits).
  virtual bool IsPersistent() const;
  // Stops referring to the file's memory map (it is about to be rebuilt).
  virtual void Unmapped();
  // Lets go of what the handler keeps in memory only to go faster and can build again from its
  // stored columns when next used (a text column's item starts); subview columns pass it on to
  // the subviews they have loaded.
  virtual void DropRebuildable();
  // True when `row` holds a subview.
  virtual bool HasSubview(int row);
  // The column that Get reads an I, L, F or D handler's numbers from, one per row, so that a
  // reader may take them from it without the call; null for every other handler.
  virtual IntColumn* NumberColumn();
  // This handler when it is a text handler, whose texts a reader may take with TextAt; null
  // otherwise.
  virtual StringHandler* TextHandler();
  // Moves the item at `from` so that it ends up before the item that was at `to`; nothing when they
  // are equal. The base takes a private copy, removes the item and inserts the copy.
  virtual void MoveItem(int from, int to);

  const Property& PropertyOf() const { return prop_; }
  int PropId() const { return prop_.Id(); }

  // Borrows the default value of this handler's type (8 zero bytes for D and L, 4 for F and I, a null
  // reference for V, 1 for S, none otherwise) from a shared zero area.
  void ClearBytes(Bytes& out) const;
  // The item at `row` into `out`: copied when `copySmall` is set and it has at most 8 bytes, borrowed
  // otherwise.
  void GetBytes(int row, Bytes& out, bool copySmall);
  // This handler's item at `row` compared with `value` in the order of the property's type.
  int CompareAt(int row, const Bytes& value);

 private:
  Property prop_;
};

}  // namespace lodex
