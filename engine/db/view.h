// The public handle on a table of rows whose columns are properties. Every
// operation forwards to the sequence the handle refers to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/bytes.h"
#include "engine/util/cursor.h"
#include "engine/util/property.h"
#include "engine/table/sequence.h"
#include "engine/io/stream.h"

namespace lodex {

class CustomViewer;

// A counted reference to one sequence. Copies share the sequence: both
// handles see the same rows and changes. The sequence is deleted when the
// last handle (or other holder) releases it.
class View {
 public:
  // A new empty stored table: no properties, no rows.
  View();
  // Shares `sequence`; a null sequence gives a new empty table.
  explicit View(Sequence* sequence);
  // The view serialised in `stream`; an empty view when the stream does not
  // start with one.
  explicit View(Stream& stream);
  // A computed view: a new custom sequence that owns `viewer` (not null).
  explicit View(std::unique_ptr<CustomViewer> viewer);

  Sequence* GetSequence() const { return sequence_.get(); }

  int Size() const;
  // Grows with default rows at the end or removes the rows from n on. False,
  // changing nothing, when the rows to add do not fit in memory or in the
  // 32-bit row range.
  bool SetSize(int n);

  int PropertyCount() const;
  // Column order is the order in which columns were added or described.
  Property PropertyAt(int i) const;
  // The column of property id `id`, or -1.
  int PropertyIndex(int id) const;
  // The first column whose name equals `name` case-insensitively, or -1.
  int PropertyIndexByName(std::string_view name) const;
  // The column of `prop`, created (with default values) when absent.
  int AddProperty(const Property& prop);
  // The structure description of a stored view, or null for views that have
  // none. The text stays valid until the sequence's next scratch use.
  std::optional<std::string> Describe() const;

  // Reads or writes a cell by column index. REQUIRES: 0 <= col < PropertyCount().
  // SetCell is false when nothing was stored (see Sequence::SetValue).
  [[nodiscard]] bool GetCell(int row, int col, Bytes& out) const;
  bool SetCell(int row, int col, const Bytes& value);

  // Row i of this view, valid while the sequence lives.
  RowRef RowAt(int i) const { return RowRef(Cursor{sequence_.get(), i}); }
  // Copies the values of `source` into row i. All or nothing: false, with the
  // row as it was, when memory runs out (see Sequence::SetRow).
  [[nodiscard]] bool SetRow(int i, const RowRef& source);
  // Appends a copy of `source`; returns its row index, or -1 when the row
  // does not fit (nothing is appended).
  int AppendRow(const RowRef& source);
  // Appends `count` rows column by column (see Sequence::AppendColumns); returns the index of the
  // first, or -1 when no row was appended.
  int AppendColumns(int count, const std::vector<ColumnValues>& columns);
  // The view's table is expected to hold `rows` rows soon (see Sequence::ExpectRows).
  void ExpectRows(int rows) { sequence_->ExpectRows(rows); }
  // Inserts `count` copies of `source` before row i. False, inserting
  // nothing, when the rows do not fit in memory or in the row range.
  bool InsertRows(int i, const RowRef& source, int count = 1);
  // Inserts copies of every row of `other` before row i. All or nothing:
  // false, inserting no row, when the rows or their values do not fit.
  bool InsertView(int i, const View& other);
  void RemoveRows(int i, int count = 1);
  // Moves `count` rows from row `from` (all to the end when negative) into
  // `dest` before row `destPos` (at its end when negative). Both views must
  // have the same columns in the same order. Subviews move with their rows.
  // Nothing moves when `dest` cannot take the rows.
  void TransferRows(int from, int count, View& dest, int destPos);

  // A new view with the same properties in the same order and no rows.
  View Clone() const;
  // A new view with the same properties and a deep copy of every row.
  View Copy() const;

  // Derived views share this view's rows without copying them and follow its
  // changes for as long as they live; they keep this view's sequence alive.
  // Each is an empty view when memory runs out while it is made. Writes
  // through a projection reach this view; writes through a selection or a
  // sort are ignored.
  //
  // The properties of `props` that this view has, in `props`' column order;
  // a property later written through the projection joins it.
  View Project(const View& props) const;
  // Every property of this view except those of `props`, in this view's
  // order, and any property this view acquires later.
  View ProjectExcept(const View& props) const;
  // Every row, sorted on all columns: first the columns of the properties of
  // `keys` that this view has, in `keys`' order, then the others in this
  // view's order. Rows that tie on every column keep this view's order.
  View SortBy(const View& keys) const;
  // As above; the columns whose properties `descending` has sort in
  // descending order.
  View SortBy(const View& keys, const View& descending) const;
  // Every row, sorted on all columns in this view's column order.
  View Sort() const;
  // The rows, in order, whose values equal those of `criteria` on each of its
  // properties (a property this view lacks counts as its type default).
  View Select(const RowRef& criteria) const;
  // The rows, in order, whose values lie between those of `low` and `high`
  // (inclusive) on each property of that row.
  View SelectBetween(const RowRef& low, const RowRef& high) const;

  // Composite views. They read this view (and the other views they are given) live, at every
  // access, and never outside the rows and columns those views have at that moment.

  // Every step-th row from `first` up to (not including) `limit`, or up to the current end when limit
  // is negative; a negative step walks the same rows backwards, from the last. Cells can be written;
  // with step 1, rows inserted or removed through the range reach this view at first + position and
  // a fixed limit moves with them. Refused (no view) for a step of 0.
  [[nodiscard]] std::optional<View> Range(int first, int limit, int step) const;
  // Every row of this view paired with every row of `other`, this view's rows major; this view's
  // properties, then those of other's it lacks. Read-only.
  View Product(const View& other) const;
  // The rows of this view whose numbers `map` holds in its first property, in map order. Cells can be
  // written; numbers outside this view's rows read as type defaults.
  View Map(const View& map) const;
  // This view and `other` side by side, row by row, as many rows as this view has: its properties,
  // then those of other's it lacks. Cells can be written; rows inserted or removed reach both views.
  View Pair(const View& other) const;
  // This view's rows followed by other's, with this view's properties only (a property other lacks
  // reads as its type default there). Cells can be written.
  View Concat(const View& other) const;
  // This view with `oldProp` shown as `newProp` (its name and type letter). Cells can be written.
  View Rename(const Property& oldProp, const Property& newProp) const;
  // One row per row of the subviews in property `subview`, the subview's properties (as the subview
  // of row 0 has them) in place of the subview property; with `outer`, a row whose subview is empty
  // gives one row of type defaults. The rows are fixed when the view is made. Read-only.
  View Flatten(const Property& subview, bool outer) const;
  // One row per distinct key (the properties of `keys`), in key order: the keys and, in property
  // `subview`, the group's rows in key order without the keys. The groups are fixed when the view is
  // made. Read-only.
  View GroupBy(const View& keys, const Property& subview) const;
  // As GroupBy, with the number of rows in each group in the integer property `count`.
  View CountBy(const View& keys, const Property& count) const;
  // This view's rows joined on the properties of `keys` with the rows of `other`: each row of this
  // view, in key order, with each of its matching rows of other, in key order; with `outer`, a row
  // without a match once, with type defaults for other's properties. This view's properties, then
  // those of other's it lacks. The pairs are fixed when the view is made. Read-only.
  View Join(const View& keys, const View& other, bool outer) const;

  // Set operations on whole rows, counted over the concatenation of the two views, so they are set
  // results when neither view holds a row twice. Results come in row order and are read-only.
  // The distinct rows of this view.
  View Unique() const;
  // The distinct rows of this view and `other`.
  View Union(const View& other) const;
  // The rows that occur exactly twice in this view followed by other.
  View Intersect(const View& other) const;
  // The rows that occur exactly once in this view followed by other.
  View Different(const View& other) const;
  // This view's rows that other lacks: the intersection with the difference.
  View Minus(const View& other) const;

  // Remapping views: this view (the base) under another access discipline. Each holds a counted
  // reference to its base (and map view) and changes them only as stated.

  // The base's rows and cells; every change through it is ignored.
  View ReadOnly() const;
  // The base's rows, unique by the key of its first `numKeys` properties, with a hash table over the
  // key kept in `map` (which must serve no other purpose, and is reused when it already holds a table
  // consistent with the base). Inserting a row with an existing key replaces that row; changing a
  // row's key to another row's removes the other row.
  View Hash(const View& map, int numKeys) const;
  // The rows of the subviews "_B" of this view's rows, read as one view: rows 0 .. n-2 are blocks,
  // the last row holds the separators between them. A view with fewer than 2 rows is given 2.
  View Blocked() const;
  // The base, in ascending order of its first `numKeys` properties and unique by them, kept so by
  // insertions (which replace a row with the same key) and key changes.
  View Ordered(int numKeys) const;
  // The base with `map` listing its row numbers in the order of the properties of `keys`; the map is
  // built when its row count differs from the base's and kept current by changes through the view.
  View Indexed(const View& map, const View& keys, bool unique) const;

  // The cursor's row as a row of this view, or -1 when the cursor's sequence
  // is not this view's nor derived from it.
  int IndexOf(const Cursor& cursor) const;
  // Narrows [first, first + count) for a linear search for `criteria`:
  // 0 when the range may hold matches, -1 when none can match.
  int Restrict(const RowRef& criteria, int& first, int& count) const;
  // The first row at or after `start` whose values equal every property of
  // `criteria` (texts case-insensitively), or -1.
  int Find(const RowRef& criteria, int start = 0) const;
  // Binary search over a view sorted on all its columns: the first row not
  // less than `key` (Size() when none).
  int Search(const RowRef& key) const;
  // Binary search by the key's own columns: sets `pos` to the first row
  // equal to the key (or its insertion point) and returns the number of
  // equal rows.
  int Locate(const RowRef& key, int* pos = nullptr) const;
  // -1, 0 or +1: rows compared in order, then the row counts.
  int Compare(const View& other) const;

 protected:
  // Makes this handle refer to `sequence` (a new empty table when null).
  void Reset(Sequence* sequence);

 private:
  // InsertView's work, which may throw when memory runs out.
  bool InsertViewRows(int i, const View& other);
  // Swaps row `row` of this view with row `destRow` of `dest`, column by
  // column by position.
  void ExchangeRow(int row, View& dest, int destRow);
  // True when every column of the key's row, a row of a stored table, equals row `row`.
  bool MatchesAt(const Cursor& key, int row) const;

  SequenceRef<> sequence_;
};

}  // namespace lodex
