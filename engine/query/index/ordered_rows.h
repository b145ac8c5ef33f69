// The working copy of an ordered index's map: row numbers in the index's order, held in blocks so
// that inserting or removing one costs a move within its block, not of the whole map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lodex {

class OrderedRows {
 public:
  // Takes `rows` in order, replacing what was held.
  void Assign(const std::vector<int32_t>& rows);
  void Clear();
  int Size() const { return starts_.empty() ? 0 : starts_.back(); }
  // The row at position i. REQUIRES: 0 <= i < Size().
  int32_t At(int i) const;
  // Puts `row` at position i (0 <= i <= Size()), or takes out the row at position i.
  void Insert(int i, int32_t row);
  void Erase(int i);
  // The first position whose row `before` does not hold for, when it holds for the rows of a
  // prefix of the order and for no row after: the blocks are halved by their last rows, then the
  // one block found by its rows, with no lookup of a block per step.
  template <typename Before>
  int PartitionPoint(Before before) const {
    std::size_t low = 0;
    for (std::size_t count = blocks_.size(); count > 0;) {
      const std::size_t half = count / 2;
      const std::vector<int32_t>& rows = blocks_[low + half];
      if (!rows.empty() && before(rows.back())) {
        low += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    if (low == blocks_.size()) return Size();
    const std::vector<int32_t>& rows = blocks_[low];
    const auto found = std::partition_point(rows.begin(), rows.end(), before);
    return starts_[low] + static_cast<int>(found - rows.begin());
  }
  // The first position holding `row`, Size() when none.
  int Find(int32_t row) const;
  // Takes out the rows in [from, to).
  void EraseRows(int32_t from, int32_t to);
  // Adds `by` to every row number not below `from`.
  void Renumber(int32_t from, int32_t by);
  // Every row, in order.
  std::vector<int32_t> Flat() const;

 private:
  // The block holding position i (the last block for i == Size()).
  std::size_t BlockOf(int i) const;
  void RecountFrom(std::size_t block);

  std::vector<std::vector<int32_t>> blocks_;
  // Position of each block's first row, then the row count: one more entry than blocks.
  std::vector<int> starts_;
};

}  // namespace lodex
