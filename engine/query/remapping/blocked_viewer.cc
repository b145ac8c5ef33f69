/*
 * Shows the rows of many subviews as one view: each base row holds a data block in "_B", the last
 * base row holds the separator rows that sit between blocks, and offsets_ maps view positions to
 * blocks. Reads and writes find their block through Locate and a one-block cache. Insertions and
 * removals edit one block, shift the later offsets, then Split or Merge to keep block sizes in
 * range, dropping cached blocks they shift.
 */
#include "engine/query/remapping/blocked_viewer.h"

#include <algorithm>

#include "engine/query/remapping/key_columns.h"
#include "engine/db/row.h"

namespace lodex {

namespace {

// Block sizes: a block splits above kSplitAbove rows (first losing tails
// while above kLargestBlock), merges below kMergeBelow, and appends fill it
// to kAppendFill rows.
constexpr int kSplitAbove = 1000;
constexpr int kLargestBlock = 1999;
constexpr int kTailCut = 1002;
constexpr int kMergeBelow = 500;
constexpr int kAppendFill = 999;

}  // namespace

// Example: blocks of 3 and 5 rows give offsets 3 and 9, so separator 0 sits at position 3 and
// block 1 covers 4 to 8.
BlockedViewer::BlockedViewer(const View& base) : base_(base), blocks_('V', "_B") {
  base_.AddProperty(blocks_);
  if (base_.Size() < 2) base_.SetSize(2);
  const View first = CellRef(base_.RowAt(0).AsCursor(), blocks_).GetView();
  for (int i = 0; i < first.PropertyCount(); ++i) layout_.push_back(first.PropertyAt(i));
  int rows = 0;
  for (int block = 0; block + 1 < base_.Size(); ++block) {
    rows += CellRef(base_.RowAt(block).AsCursor(), blocks_).GetView().Size();
    offsets_.push_back(rows + block);
  }
}

View BlockedViewer::ColumnLayout() {
  View layout;
  for (const Property& prop : layout_) layout.AddProperty(prop);
  return layout;
}

int BlockedViewer::CountRows() { return offsets_.back(); }

int BlockedViewer::BlockRows(int block) const { return offsets_[block] - BlockStart(block); }

View BlockedViewer::Block(int block) {
  View view = CellRef(base_.RowAt(block).AsCursor(), blocks_).GetView();
  for (const Property& prop : layout_) view.AddProperty(prop);
  return view;
}

BlockedViewer::Place BlockedViewer::Locate(int position) const {
  const auto found = std::lower_bound(offsets_.begin(), offsets_.end(), position);
  // Positions past the last offset fall to the last block; in the example above position 3 gives
  // block 0, row 3, its separator.
  const int block = std::min(static_cast<int>(found - offsets_.begin()), BlockCount() - 1);
  return {block, position - BlockStart(block)};
}

BlockedViewer::Cell BlockedViewer::CellAt(int position) {
  if (cache_.block >= 0 && position >= cache_.first && position < cache_.limit) {
    return {cache_.view, position - cache_.first};
  }
  const Place place = Locate(position);
  // Separator cells are served at row = block index and never cached.
  if (place.row == BlockRows(place.block)) return {Separators(), place.block};
  cache_.block = place.block;
  cache_.first = BlockStart(place.block);
  cache_.limit = offsets_[place.block];
  cache_.view = Block(place.block);
  return {cache_.view, place.row};
}

bool BlockedViewer::ReadCell(int row, int column, Bytes& out) {
  if (row < 0 || row >= CountRows()) return false;
  const Cell cell = CellAt(row);
  return cell.view.GetSequence()->GetValue(cell.row, layout_[column].Id(), out);
}

bool BlockedViewer::WriteCell(int row, int column, const Bytes& value) {
  if (row < 0 || row >= CountRows()) return false;
  const Cell cell = CellAt(row);
  return cell.view.GetSequence()->SetValue(cell.row, layout_[column], value) == WriteResult::kStored;
}

void BlockedViewer::AddToOffsets(int from, int delta) {
  for (int i = from; i < BlockCount(); ++i) offsets_[i] += delta;
}

void BlockedViewer::DropCacheFrom(int block) {
  // Blocks at or after a changed one shift in position or number.
  if (cache_.block >= block) cache_ = {};
}

bool BlockedViewer::InsertRowsAt(int position, const Cursor& source, int count) {
  const int rows = CountRows();
  position = std::clamp(position, 0, rows);
  // Every block keeps the layout's columns: the inserted row takes the
  // source's values of those (and none of its other properties). The copy
  // also frees the source from the rows the insertion moves.
  Row copy;
  for (const Property& prop : layout_) copy[prop].Set(CopyOfValue(*source.sequence, source.row, prop));
  const Place place = Locate(position);
  // A position on a separator inserts at the end of the block before it.
  if (!Block(place.block).InsertRows(place.row, copy.AsRowRef(), count)) return false;
  AddToOffsets(place.block, count);
  DropCacheFrom(place.block);
  while (BlockRows(place.block) > kLargestBlock) Split(place.block, BlockRows(place.block) - kTailCut);
  // Beforehand, tails of 1001 rows came off while the block exceeded 1999 rows. An append splits
  // at 999, so appending a 1001st row leaves 999 rows, the separator and 1 row in the next block.
  if (BlockRows(place.block) > kSplitAbove) {
    Split(place.block, position == rows ? kAppendFill : BlockRows(place.block) / 2);
  }
  return true;
}

// Rows after `at` go to a new block after this one; row `at` becomes the
// separator between them.
void BlockedViewer::Split(int block, int at) {
  const Row empty;
  base_.InsertRows(block + 1, empty.AsRowRef(), 1);
  // The new offset, start + at, is the position of row `at`, which becomes the separator: 1500
  // rows split at 750 give offsets 750 and 1500, blocks of 750 and 749.
  offsets_.insert(offsets_.begin() + block, offsets_[block] - (BlockRows(block) - at));
  View data = Block(block);
  View next = Block(block + 1);
  View separators = Separators();
  // The tail moves first so that `at` still indexes the separator row.
  data.TransferRows(at + 1, -1, next, 0);
  data.TransferRows(at, 1, separators, block);
  DropCacheFrom(block);
}

// Separator `block` and the next block join the end of this block.
void BlockedViewer::Merge(int block) {
  View data = Block(block);
  View next = Block(block + 1);
  View separators = Separators();
  // The separator goes before the next block's rows to keep view order; the row count is unchanged
  // and the next offset now ends the merged block.
  separators.TransferRows(block, 1, data, -1);
  next.TransferRows(0, -1, data, -1);
  base_.RemoveRows(block + 1, 1);
  offsets_.erase(offsets_.begin() + block);
  DropCacheFrom(block);
}

bool BlockedViewer::RemoveRowsAt(int position, int count) {
  const int rows = CountRows();
  // Positions outside the view are ignored and still report success.
  if (position < 0 || position >= rows) return true;
  count = std::min(count, rows - position);
  if (count <= 0) return true;
  int block = Locate(position).block;
  const int row = position - BlockStart(block);
  DropCacheFrom(block);
  // over counts what the range reaches past this block, starting with its separator; count was
  // clamped, so over > 0 only when a next block exists.
  int over = row + count - BlockRows(block);
  if (over > 0) {
    // Whole following blocks, each with the separator before it, go at once.
    while (block + 1 < BlockCount() && over >= offsets_[block + 1] - offsets_[block]) {
      // The next block's rows plus the separator before it; its own separator then follows this
      // block.
      const int whole = offsets_[block + 1] - offsets_[block];
      over -= whole;
      count -= whole;
      AddToOffsets(block + 1, -whole);
      offsets_.erase(offsets_.begin() + block + 1);
      base_.RemoveRows(block + 1, 1);
      Separators().RemoveRows(block, 1);
    }
    // Past the separator, over - 1 leading rows of the next block fall in the range.
    if (over > 1) {
      View next = Block(block + 1);
      next.RemoveRows(0, over - 1);
      count -= over - 1;
      AddToOffsets(block + 1, -(over - 1));
      if (next.Size() > kMergeBelow) {
        // The next block's first row takes the place of the separator.
        View separators = Separators();
        separators.RemoveRows(block, 1);
        next.TransferRows(0, 1, separators, block);
        count -= 1;
        AddToOffsets(block + 1, -1);
      }
    }
    // If the separator is still in the range, the next block is merged so the rest comes out of
    // one block.
    if (row + count > BlockRows(block)) Merge(block);
  }
  if (count > 0) {
    Block(block).RemoveRows(row, count);
    AddToOffsets(block, -count);
  }
  // A merged block above 1000 rows is halved below: 499 rows, a separator and 900 rows give 1400,
  // split at 700.
  if (BlockRows(block) < kMergeBelow) {
    if (block > 0) {
      Merge(--block);
    } else if (BlockCount() > 1) {
      Merge(block);
    }
  }
  if (BlockRows(block) > kSplitAbove) Split(block, BlockRows(block) / 2);
  return true;
}

View View::Blocked() const { return View(std::make_unique<BlockedViewer>(*this)); }

}  // namespace lodex
