// BlockedViewer: one large view kept as many small subviews (blocks) of a
// base view, so that an insertion or removal touches one block.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/query/composite/custom_viewer.h"
#include "engine/util/property.h"
#include "engine/db/view.h"

namespace lodex {

// The base's rows hold a subview "_B": rows 0 .. n-1 are the data blocks and
// row n is the separator block. The view's rows are block 0, separator row
// 0, block 1, separator row 1, ..., block n-1. offsets[i] is the view
// position of separator i (the rows of blocks 0 .. i plus i); offsets[n-1]
// is the view's row count. Blocks split above 1000 rows and merge below 500;
// appends at the end fill blocks to 999 rows.
class BlockedViewer final : public CustomViewer {
 public:
  // Gives a base of fewer than 2 rows its empty first block and separator
  // block, then computes the offsets from the blocks' sizes.
  explicit BlockedViewer(const View& base);

  // The properties of block 0.
  View ColumnLayout() override;
  int CountRows() override;
  bool ReadCell(int row, int column, Bytes& out) override;
  bool WriteCell(int row, int column, const Bytes& value) override;
  bool InsertRowsAt(int position, const Cursor& source, int count) override;
  bool RemoveRowsAt(int position, int count) override;

 private:
  // A view position as a block and a row inside it; row = the block's row
  // count stands for the separator that follows the block (or, for the last
  // block, the end of the view).
  struct Place {
    int block;
    int row;
  };
  // The subview holding a cell and the cell's row in it.
  struct Cell {
    View view;
    int row;
  };

  int BlockCount() const { return static_cast<int>(offsets_.size()); }
  int BlockRows(int block) const;
  int BlockStart(int block) const { return block == 0 ? 0 : offsets_[block - 1] + 1; }
  // Data block `block`, or the separator block for BlockCount(); it is given
  // the layout's columns, in the layout's order, when it lacks them.
  View Block(int block);
  View Separators() { return Block(BlockCount()); }
  Place Locate(int position) const;
  Cell CellAt(int position);
  void AddToOffsets(int from, int delta);
  void Split(int block, int at);
  void Merge(int block);
  void DropCacheFrom(int block);

  View base_;
  Property blocks_;
  std::vector<Property> layout_;
  std::vector<int32_t> offsets_;
  // The data block last used, with the view positions [first, limit) it covers.
  struct {
    int block = -1;
    int first = 0;
    int limit = 0;
    View view;
  } cache_;
};

}  // namespace lodex
