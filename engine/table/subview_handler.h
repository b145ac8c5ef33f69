#pragma once

#include <vector>

#include "engine/io/column.h"
#include "engine/table/handler_sequence.h"
#include "engine/util/taking_turns.h"
#include "engine/table/typed_handler.h"

namespace lodex {

// The handler of subview columns (V): each row may hold a table of its own (a HandlerSequence whose
// parent is the owning table), referenced once by this handler. On file the column is one structure
// column holding every row's structure entry; it is parsed into tables only on first use.
class SubviewHandler : public TypedHandler {
 public:
  // The fewest bytes a row takes in the structure column: two varints, even without a subview.
  static constexpr int kEntryBytes = 2;

  SubviewHandler(const Property& prop, HandlerSequence& owner);
  ~SubviewHandler() override;

  // Releases the subviews of an earlier load and sizes the column to `rows` rows without subviews;
  // with a position, attaches the structure column (parsed lazily).
  void Define(int rows, ReadPosition* position) override;
  // The older layout: for every row its row count, then (when not 0) that subview's own data. The
  // subviews are made at once and the structure column stays empty, to be written by the commit.
  void OldDefine(char type, EntryReader& reader) override;
  // Calls FlipBytesAll on every row's subview (all of them are created).
  void FlipBytes() override;
  // Collects every row's structure entry (two zero varints for a row without subview) and saves the
  // structure column, rewritten when the entries changed. Subviews without rows that only this handler
  // references are dropped.
  void Save(ColumnWriter& context) override;
  // The subview's row count, 0 without subview.
  int ItemSize(int row) override;
  // A pointer to the row's subview reference; length = size of a reference. A row without subview
  // gets an empty one here (SubviewOrNew), so every read hands out a table the caller may fill.
  const uint8_t* Get(int row, int& length) override;
  // Makes the row's subview a copy of the rows of the referenced sequence (no subview for a null
  // reference); nothing when the reference is the row's own subview. A sequence that holds this
  // table is copied as it was before the change. A copy that runs out of memory leaves the row as
  // it was and throws std::bad_alloc on to the operation that started it.
  void Set(int row, const Bytes& value) override;
  // Inserts `count` rows without subviews, whatever the value.
  void Insert(int row, const Bytes& value, int count) override;
  void Remove(int row, int count) override;
  void Unmapped() override;
  void DropRebuildable() override;
  bool HasSubview(int row) override;
  // Moves the subview reference itself, so the subview keeps its rows.
  void MoveItem(int from, int to) override;

  // The row's subview, or null. Loads the structure column first.
  HandlerSequence* SubviewAt(int row);
  // The row's subview, or null, without loading: a column never loaded holds no subview in memory,
  // and none that anything changed.
  HandlerSequence* LoadedSubviewAt(int row) {
    return loaded_ || static_cast<size_t>(row) < parsedRows_ ? subviews_[row].get() : nullptr;
  }
  // The row's subview, made (empty, adopted by this column) when the row has none.
  HandlerSequence& SubviewOrNew(int row);
  // Swaps the subviews of `row` here and `otherRow` of `other`; each subview is adopted by its new
  // table and brought to the description of that table's column.
  void ExchangeSubview(int row, SubviewHandler& other, int otherRow);

 private:
  using SubviewRef = SequenceRef<HandlerSequence>;

  // Makes the subviews of every row (of the first `rows` rows) from the structure column. Rows are
  // read in order and only as far as asked: a lookup of one row of a large table (the archive's
  // directories at start-up) does not build the subviews of the rows behind it.
  void Load();
  void LoadUpTo(size_t rows);
  // Reads the entries of the rows from parsedRows_ up to `rows`; false where entries run out.
  bool LoadEntries(ReadPosition& entries, size_t rows);
  void FinishLoad();
  // The column of this handler in its owning table.
  int ColumnIndex() const;
  // Gives the row a new empty subview, replacing the reference it held.
  HandlerSequence& MakeSubview(int row);
  // Cuts a subview loose from this table: it keeps only its non-persistent columns.
  static void ReleaseSubview(SubviewRef& subview);
  // The structure column no longer matches the rows: emptied, and written at the next commit.
  void InvalidateStructure();
  bool IsDroppable(const SubviewRef& subview) const;

  Column structure_;
  std::vector<SubviewRef> subviews_;
  // The references handed out by the last two Gets.
  TakingTurns<Sequence*> lastReads_;
  // Every row's subview is made (or the column was defined without a structure to read).
  bool loaded_ = false;
  // The rows read from the structure column so far, and where the next row's entry starts in it.
  size_t parsedRows_ = 0;
  size_t parsedBytes_ = 0;
};

}  // namespace lodex
