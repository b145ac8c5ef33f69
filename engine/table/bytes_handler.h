#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/io/column.h"
#include "engine/io/int_column.h"
#include "engine/table/typed_handler.h"

namespace lodex {

// An allocator that leaves new elements unwritten, so that room made for offsets not yet built
// costs no pass over it: a large block's pages stay untouched until a block of them is built.
template <typename T>
struct UnwrittenAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// The handler of byte-string columns (B). Items are kept back to back in a data column, located by an
// array of offsets; an item may instead live in a memo column of its own (big items, and items whose
// column was asked for), in which case its bytes in the data column are ignored. On file the handler
// keeps the data column, a sizes column (one length per row) and a memo map listing the rows whose
// items live in memo columns.
class BytesHandler : public TypedHandler {
 public:
  BytesHandler(const Property& prop, HandlerSequence& owner);
  ~BytesHandler() override;

  // With a position, attaches the data, sizes (only when data is stored) and memo-map columns and the
  // memo columns the map lists; the offsets of the `rows` rows are built as their blocks are used.
  void Define(int rows, ReadPosition* position) override;
  // The older layout: 'S' texts back to back with their zero bytes and no sizes; 'B' a data and a
  // sizes reference, in either order; 'M' a sizes and a positions column, one item column per row.
  // The handler counts as changed, so that its first commit writes sizes and memo map afresh.
  void OldDefine(char type, EntryReader& reader) override;
  // Applies the memo rule (big items get columns of their own, small ones return to the data column),
  // rebuilds the sizes and memo map when needed, and saves data, sizes and memo map in that order.
  void Save(ColumnWriter& context) override;
  int ItemSize(int row) override;
  // The item in place when its bytes are contiguous in memory, else assembled in the owning table's
  // scratch buffer; an empty item is the shared empty text with length 0.
  const uint8_t* Get(int row, int& length) override;
  void Set(int row, const Bytes& value) override;
  // The items' bytes go behind the data column's end in one insertion, the offsets are extended
  // once; a text column keeps the empty text (its terminator alone) as no bytes, as Set does.
  void SetAppended(int first, const Bytes* values, int count) override;
  void Insert(int row, const Bytes& value, int count) override;
  // Behind the data column's end with one new offset, when the row's block of offsets is built,
  // no shift is pending and no memo slot reaches the row; as Insert otherwise.
  void Append(int row, const Bytes& value) override;
  void Remove(int row, int count) override;
  // The row's memo column; without one, the data column (no `create`) or a new memo column holding the
  // item (attached in place in the file when the data column is clean, so nothing is read).
  Column* ItemColumn(int row, bool create) override;
  // The items' lengths, then their bytes back to back, each read where it lies (the data column
  // or its memo column), once the items set aside are back in the data column.
  void AddToDigest(Hash64& hash, int rows) override;
  void Unmapped() override;
  // While the stored sizes describe every row (no change since the last commit or load), makes
  // every block of offsets but the last unbuilt again and lets the system take their pages back.
  void DropRebuildable() override;
  // How many blocks of offsets are built (and so held in memory).
  size_t BuiltBlocks() const {
    return ((offsets_.size() - 1) >> kShiftBlockBits) + 1 - (lazyTo_ - lazyFrom_);
  }

 protected:
  // The length of the item at `row`.
  int ItemLength(int row);
  // The item at `row` where it lies, when it lies in one piece of the data column (an empty item
  // anywhere); null, with `length` undefined, for an item in a memo column or in several pieces.
  const uint8_t* ItemInPlace(int row, int& length);
  // Replaces the item at `row`; `ignoreMemo` writes into the data column even when the row has a memo
  // column (the commit's use).
  void WriteItem(int row, const Bytes& value, bool ignoreMemo);
  // Replaces the `length` bytes of `column` at `start` by `value`: done whole, or, when memory runs
  // out, not at all (the exception goes on).
  static void ReplaceRange(Column& column, int32_t start, int32_t length, const Bytes& value);
  static void ResizeRange(Column& column, int32_t start, int32_t diff);

 private:
  // The start of the item at `row` (the end of the last item for `row` past it), from the walk or
  // by building its block of offsets first when it is not built yet.
  int32_t Offset(int row);
  // Builds the block that holds the offset at `row` when it is not built yet.
  void BuildAt(int row);
  // Offsets_[index] with its block's pending addition. REQUIRES: the block is built.
  int32_t BuiltOffset(size_t index) const;
  // The offset at `index`, of an unbuilt block, from the walk (walk_), summed there first when its
  // block is the first unbuilt one or follows the blocks walked last; null otherwise, and when the
  // sizes are damaged (the blocks up to the row's are then built forward, as such a read built
  // them).
  const int32_t* Walked(size_t index);
  // Sums the stored sizes onto `start`, the offset of row first - 1 (0 for row 0), up to the
  // offset at index `last`, and writes the offsets of rows first .. first + count - 1, less
  // `shift`, to `out`. Returns where the sum reaches, and whether a size was negative or the items
  // passed `ceiling` (the offsets written are then cut to fit).
  struct Summed {
    int64_t reach;
    bool damaged;
  };
  Summed SumSizes(size_t first, size_t last, size_t count, int32_t start, int32_t ceiling,
                  int32_t shift, int32_t* out);
  // Makes room for `count` offsets, copying only the built blocks when it moves them, so that
  // the pages of unbuilt blocks stay untouched.
  void ReserveOffsets(size_t count);
  // What is still to be added to the offsets of block `block` (kShiftBlockBits).
  int32_t PendingShift(size_t block) const;
  // Adds `diff` to the offsets from index `from` on: at once to the rest of its block, and as a
  // pending addition to the blocks behind it, so that a change of one item's length costs at most a
  // block and a pass over the blocks' additions, not a pass over every later offset. The blocks'
  // additions are pending too from the last such block on, so that writing items in row order
  // costs no pass over every later block.
  void ShiftFrom(size_t from, int32_t diff);
  // Applies the pending additions to the offsets themselves.
  void Settle();
  // Drops the pending additions (the offsets were rebuilt).
  void ForgetShifts();
  Column* MemoAt(int row) const;
  // A new memo column for `row` holding its item (attached in place in the file when the data
  // column is clean, so nothing is read).
  Column* MakeMemo(int row);
  // The memo column that a change of the item's length at `row`, which lies far from the data
  // column's gap, writes into instead of moving the bytes between the gap and the item; null when
  // the item is to be changed in place.
  Column* SetAside(int row);
  // Writes the items set aside back into the data column in row order, which moves the gap across
  // the column once, and drops their memo columns.
  void ReturnSetAside();
  void AddLengthsToDigest(Hash64& hash, int rows);
  void RebuildForSave(ColumnWriter& context);
  // The rows from which on the sizes column must be written again, or -1 when it must be rebuilt
  // whole: without item columns the sizes of the rows before the first change stay as they are,
  // unless the table's new row count would move one of them into an item column of its own.
  int RowsToResize(int rows);
  // Makes the sizes column hold `rows` rows, those it holds kept as they are, new ones 0.
  void KeepSizes(int rows);
  // Lowers changedFrom_ to `row`.
  void ChangedAt(int row) { changedFrom_ = std::min(changedFrom_, row); }
  void ReadMemoMap(ReadPosition& position, int rows);
  // Makes room for the offsets of `rows` rows described by the sizes column, every block unbuilt.
  void AttachOffsets(int rows);
  // Builds the unbuilt block `block` and those between it and the built blocks on its nearer side.
  void BuildBlock(size_t block);
  // Builds every unbuilt block from `block` on, so that nothing after it depends on stored sizes.
  void BuildFrom(size_t block);
  // Build the unbuilt blocks from lazyFrom_ up to `limit` from the end of the built block before
  // them (or 0), or block `block` from the start of the built block after it (or the data column's
  // end), adding or taking off the stored sizes of their rows: rows of an unbuilt block, and the row
  // before it, are unchanged since the sizes were attached. Sizes that leave the room between the
  // two neighbours are cut and mark the file damaged, so that no item reaches outside the data
  // column or has a negative length.
  void BuildForward(size_t limit);
  void BuildBackward(size_t block);
  // Builds every offset at once from the lengths of the first rows' items, known to lie in the data column
  // (the rows after them are empty), without reading the sizes column back.
  void RebuildOffsets(int rows, const std::vector<int32_t>& lengths);
  void OldDefineTexts(EntryReader& reader, int rows);
  void OldDefineBytes(EntryReader& reader, int rows);
  void OldDefineMemos(EntryReader& reader, int rows);
  // True when sizes_, read for `rows` rows, describes the data column exactly.
  bool SizesFitData(int rows);
  void MarkDamaged();

  Column data_;
  IntColumn sizes_;
  Column memoMap_;
  // Item starts, one per row and the end, in blocks of 2^kShiftBlockBits; the offsets of block b
  // lack blockShifts_[b] (0 past its end), and those of the blocks from tailBlock_ on also
  // tailShift_.
  // Nothing is pending before block pendingFrom_ (kNothingPending: nowhere), so that settling
  // after the usual append, whose shift lies past every offset, passes over no block.
  static constexpr size_t kShiftBlockBits = 8;
  static constexpr size_t kNothingPending = SIZE_MAX;
  // Blocks summed in one pass (a walk, a build forward): one read of sizes per block costs more
  // than their sums.
  static constexpr size_t kBatchBlocks = 4;
  std::vector<int32_t, UnwrittenAllocator<int32_t>> offsets_{0};
  // The blocks [lazyFrom_, lazyTo_) of offsets_ are not built yet (none when the two are equal): a
  // column attached from a file gets its offsets from the stored sizes block by block, when a row
  // of the block is first read or changed, so that opening costs nothing per row.
  size_t lazyFrom_ = 0;
  size_t lazyTo_ = 0;
  // The offsets of a few unbuilt blocks (and of the row after them) from index walkFirst_ on,
  // summed for a reader that passes over the rows in order, so that reading a stored column from
  // start to end builds no block and keeps the memory of one walk; emptied by every change.
  std::vector<int32_t> walk_;
  size_t walkFirst_ = 0;
  std::vector<int32_t> blockShifts_;
  size_t tailBlock_ = 0;
  int32_t tailShift_ = 0;
  size_t pendingFrom_ = kNothingPending;
  std::vector<std::unique_ptr<Column>> memos_;
  // The rows whose memo columns hold items set aside by SetAside (at most kMostSetAside, about 4 MB
  // of columns), which go back into the data column at the next commit or digest, or when more
  // are set aside.
  static constexpr size_t kMostSetAside = 1024;
  std::vector<int> setAside_;
  // Changes of length far from the data column's gap since the last commit.
  int farChanges_ = 0;
  bool changed_ = false;
  // The layout pass rebuilt the sizes and listed no memo column (Save).
  bool rebuiltForWrite_ = false;
  // The first row whose item may differ from what the sizes column as attached records.
  int changedFrom_ = std::numeric_limits<int>::max();
};

}  // namespace lodex
