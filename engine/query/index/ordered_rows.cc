/*
 * Keeps an ordered index's row numbers in blocks, with starts_ holding running totals of the block
 * sizes so that a position is found by a halving search over block starts. Each change that alters
 * a block's size recounts starts_ from that block on. Assign and EraseRows rebuild the blocks at
 * 1024 rows each, and an empty map still keeps one empty block.
 */
#include "engine/query/index/ordered_rows.h"

#include <algorithm>

namespace lodex {

namespace {

// Rows a block is made with; one grown to twice as many is split.
constexpr std::size_t kBlockRows = 1024;

}  // namespace

void OrderedRows::Assign(const std::vector<int32_t>& rows) {
  blocks_.clear();
  for (std::size_t at = 0; at < rows.size(); at += kBlockRows) {
    const std::size_t end = std::min(rows.size(), at + kBlockRows);
    blocks_.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(at),
                         rows.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // The single empty block gives Insert and BlockOf a last block to land in.
  if (blocks_.empty()) blocks_.emplace_back();
  starts_.assign(blocks_.size() + 1, 0);
  RecountFrom(0);
}

void OrderedRows::Clear() {
  blocks_.clear();
  starts_.clear();
}

void OrderedRows::RecountFrom(std::size_t block) {
  starts_.resize(blocks_.size() + 1);
  for (std::size_t b = block; b < blocks_.size(); ++b) {
    starts_[b + 1] = starts_[b] + static_cast<int>(blocks_[b].size());
  }
}

std::size_t OrderedRows::BlockOf(int i) const {
  // The total in the last entry is left out, so position Size() falls in the last block: with
  // starts_ {0, 1024, 2048}, both 1024 and 2048 give block 1.
  const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, i);
  return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

int32_t OrderedRows::At(int i) const {
  const std::size_t block = BlockOf(i);
  return blocks_[block][static_cast<std::size_t>(i - starts_[block])];
}

void OrderedRows::Insert(int i, int32_t row) {
  // After Clear there are no blocks, and assigning nothing makes the one empty block.
  if (blocks_.empty()) Assign({});
  const std::size_t block = std::min(BlockOf(i), blocks_.size() - 1);
  std::vector<int32_t>& rows = blocks_[block];
  rows.insert(rows.begin() + (i - starts_[block]), row);
  // A block reaching 2048 rows splits into two blocks of 1024, which bounds the cost of later
  // inserts.
  if (rows.size() >= 2 * kBlockRows) {
    std::vector<int32_t> upper(rows.begin() + static_cast<std::ptrdiff_t>(kBlockRows), rows.end());
    rows.resize(kBlockRows);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block) + 1, std::move(upper));
  }
  RecountFrom(block);
}

void OrderedRows::Erase(int i) {
  const std::size_t block = BlockOf(i);
  std::vector<int32_t>& rows = blocks_[block];
  rows.erase(rows.begin() + (i - starts_[block]));
  if (rows.empty() && blocks_.size() > 1) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
  }
  // Recounting from this index is enough, because a removed block's start equals the start of the
  // block that moved into its place.
  RecountFrom(block);
}

int OrderedRows::Find(int32_t row) const {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const auto found = std::find(blocks_[b].begin(), blocks_[b].end(), row);
    if (found != blocks_[b].end()) return starts_[b] + static_cast<int>(found - blocks_[b].begin());
  }
  // The search is linear because rows are held in key order, not by number.
  return Size();
}

void OrderedRows::EraseRows(int32_t from, int32_t to) {
  // Rebuilds the whole map, at the cost of its full size.
  std::vector<int32_t> kept = Flat();
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](int32_t row) { return row >= from && row < to; }),
             kept.end());
  Assign(kept);
}

// Block sizes stay the same, so starts_ needs no recount.
void OrderedRows::Renumber(int32_t from, int32_t by) {
  for (std::vector<int32_t>& rows : blocks_) {
    for (int32_t& row : rows) {
      if (row >= from) row += by;
    }
  }
}

std::vector<int32_t> OrderedRows::Flat() const {
  std::vector<int32_t> rows;
  rows.reserve(static_cast<std::size_t>(Size()));
  for (const std::vector<int32_t>& block : blocks_) rows.insert(rows.end(), block.begin(), block.end());
  return rows;
}

}  // namespace lodex
