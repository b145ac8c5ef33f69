// Computed views: a CustomViewer knows a view's columns, its row count and how to reach one cell; a
// CustomSequence wraps it so that the rest of the engine sees an ordinary sequence.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/util/bytes.h"
#include "engine/util/cursor.h"
#include "engine/table/handler.h"
#include "engine/util/property.h"
#include "engine/table/sequence.h"
#include "engine/util/taking_turns.h"
#include "engine/db/view.h"

namespace lodex {

// The computation behind one computed view. Columns are addressed by their position in the layout
// that ColumnLayout gives; rows run from 0 to CountRows() - 1. A viewer holds counted references (View
// members) to the views it reads, so they live as long as it does. No slot may read outside the rows
// or columns its sources have at the moment of the call.
class CustomViewer {
 public:
  CustomViewer() = default;
  CustomViewer(const CustomViewer&) = delete;
  CustomViewer& operator=(const CustomViewer&) = delete;
  virtual ~CustomViewer() = default;

  // A view with the computed view's properties, in column order, and no rows. Asked once, when the
  // view is made.
  virtual View ColumnLayout() = 0;
  virtual int CountRows() = 0;
  // The first position of the rows that can match the key row, with the number of consecutive
  // positions in `count`; a negative result means the viewer cannot narrow the search. Default: all
  // rows (position 0, count = CountRows()).
  virtual int KeyLookup(const Cursor& key, int& count);
  // Reads one cell into `out`, which may borrow the source's bytes; false when the cell has no value
  // (it then reads as the type default).
  virtual bool ReadCell(int row, int col, Bytes& out) = 0;
  // Writes one cell; false when the viewer does not take writes. Default: false.
  virtual bool WriteCell(int row, int col, const Bytes& value);
  // Inserts `count` copies of the cursor's row before `position`; false when not supported. Default:
  // false.
  virtual bool InsertRowsAt(int position, const Cursor& cursor, int count);
  // Removes `count` rows from `position` on; false when not supported. Default: false.
  virtual bool RemoveRowsAt(int position, int count);
};

// Reads row `row` of `source` in its column of property `from` (found by id) and presents the item as
// a value of type `as`. False, reading nothing, when the row or the column does not exist, or when the
// item cannot be shown as that type (a subview as anything else, or anything else as a subview).
// Presented items never reach past their own end: a short number is zero-padded and a text without
// a terminating zero gets one, in copies that `out` owns.
[[nodiscard]] bool ReadSourceCell(const View& source, int row, const Property& from, char as,
                                  Bytes& out);
// Writes `value`, a value of type `of`, into row `row` of `target`'s column of property `to` (by id),
// converted by value to that column's type (ConvertForWrite). False, changing nothing, when the row
// or the column does not exist: a computed view never adds columns or rows to its sources by
// writing a cell. Throws WriteRefused, changing nothing, when the value does not convert to the
// column's type, here or in a source further down.
bool WriteSourceCell(View& target, int row, const Property& to, char of, const Bytes& value);

class CustomSequence;

// The handler of one column of a CustomSequence: reads and writes go to the viewer at the column's
// layout position. A handler made later for a property outside the layout (a write through the view
// for a property it does not show) has no position: it reads type defaults and ignores writes.
class CustomHandler : public Handler {
 public:
  // REQUIRES: `owner` outlives this handler (it owns it). `column` is -1 outside the layout.
  CustomHandler(const Property& prop, CustomSequence& owner, int column)
      : Handler(prop), owner_(owner), column_(column) {}

  // The size of the cell's value, 0 when the viewer has none.
  int ItemSize(int row) override;
  // The cell's value (the type default when the viewer has none). It stays valid until the second
  // next read through the same sequence, so that two cells can be compared.
  const uint8_t* Get(int row, int& length) override;
  // Passes the value to the viewer's WriteCell; ignored when the viewer refuses it.
  void Set(int row, const Bytes& value) override;
  // Rows are inserted and removed through the viewer, never column by column.
  void Insert(int, const Bytes&, int) override {}
  void Remove(int, int) override {}

 private:
  CustomSequence& owner_;
  int column_;
};

// The sequence of a computed view: it owns its viewer and one CustomHandler per layout column. Row
// count, insertion and removal go to the viewer; cells go through the handlers. It raises no notices
// for insertions and removals and is never a dependent of the viewer's sources. Reference counted
// like every sequence.
class CustomSequence : public Sequence {
 public:
  // Takes the viewer and adds one column per property of its layout. REQUIRES: viewer is not null.
  explicit CustomSequence(std::unique_ptr<CustomViewer> viewer);

  CustomViewer& Viewer() const { return *viewer_; }

  // Narrows the range through the viewer's KeyLookup; false (count 0) when no row can match.
  bool Restrict(const Cursor& criteria, int& first, int& count) override;
  int RowCount() const override;
  void SetRowCount(int) override {}
  // The viewer's insertion. A viewer that does not take rows leaves everything unchanged; that
  // counts as done (the view is read-only), so the result is false only for a negative count.
  bool InsertRows(int row, const Cursor& cursor, int count) override;
  // The viewer's removal; ignored when the viewer does not remove rows.
  void RemoveRows(int row, int count) override;
  void MoveRow(int, int) override {}
  int HandlerCount() const override { return static_cast<int>(handlers_.size()); }
  Handler& HandlerAt(int i) override { return *handlers_[i]; }
  Sequence* HandlerOwner(int) override { return this; }
  int AddHandler(std::unique_ptr<Handler> handler) override;
  // A handler outside the layout: reads type defaults, ignores writes.
  std::unique_ptr<Handler> CreateHandler(const Property& prop) override;
  // Only the layout's columns reach the viewer; a write to any other is ignored.
  bool KeepsColumn(const Property& prop) override;

  // The buffer for the next value read through this sequence. Two buffers take turns, so the value
  // read before the last one is the first to be overwritten.
  Bytes& NextScratch() { return scratch_.Next(); }

 private:
  std::unique_ptr<CustomViewer> viewer_;
  // Declared after the viewer, so the handlers that use it go first.
  std::vector<std::unique_ptr<Handler>> handlers_;
  // The leading handlers that are the layout's columns.
  int layoutColumns_ = 0;
  TakingTurns<Bytes> scratch_;
};

}  // namespace lodex
