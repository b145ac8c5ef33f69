/*
 * Keeps the base's row indices in sorted order. A merge sort over prefix-carrying entries builds
 * rowMap_ once, reading each column into a SortColumn only when a comparison first reaches it and
 * dropping those copies afterwards. Base notices are followed in AfterChange: row insertions and
 * removals shift and splice rowMap_, and value changes move one row by binary search. reverseMap_
 * gives each base row's view position for those moves. When memory runs out, the maps are cleared
 * and baseRows_ is set to -1, a count no base has, so EnsureCurrent finds the view stale at its
 * next use.
 */
#include "engine/query/derived/sort_sequence.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "engine/query/derived/project_sequence.h"
#include "engine/query/derived/sort_column.h"
#include "engine/table/handler.h"

namespace lodex {

namespace {

// True when `owner` numbers its rows as `view` does: it is the view itself or
// lies under a chain of projections, which show their base's rows.
bool SameRows(Sequence& view, const Sequence* owner) {
  // Walks down the projection chain from the view until it reaches `owner`, failing at the first
  // sequence that is not a projection.
  Sequence* s = &view;
  while (s != owner) {
    auto* projection = dynamic_cast<ProjectSequence*>(s);
    if (projection == nullptr) return false;
    s = &projection->Base();
  }
  return true;
}

// Only called with a nonzero difference, so it never has to return 0.
int Negated(int d) { return d > 0 ? -1 : 1; }

}  // namespace

SortSequence::SortSequence(Sequence& base, Sequence* descending) : SelectSequence(base) {
  // One flag per column position; a column sorts descending when `descending` has a property with
  // that column's id.
  descending_.assign(HandlerCount(), 0);
  if (descending != nullptr) {
    for (int i = 0; i < HandlerCount(); ++i) {
      if (descending->PropertyIndex(PropIdAt(i)) >= 0) descending_[i] = 1;
    }
  }
  SortAll();
}

bool SortSequence::Descending(int column) const {
  return column < static_cast<int>(descending_.size()) && descending_[column] != 0;
}

void SortSequence::Rebuild() {
  try {
    SortAll();
  } catch (const std::bad_alloc&) {
    // Shown empty until a later access finds the memory to sort again.
    keys_.clear();
    rowMap_.clear();
    reverseMap_.clear();
    baseRows_ = -1;
  }
  RebuildDependents();
}

void SortSequence::SortAll() {
  SyncBaseRows();
  rowMap_.resize(baseRows_);
  // The identity map is already the answer for zero or one row.
  std::iota(rowMap_.begin(), rowMap_.end(), 0);
  decidedWidth_ = -1;
  if (baseRows_ >= 2) {
    keys_.resize(HandlerCount());
    std::vector<SortEntry> entries(baseRows_);
    for (int row = 0; row < baseRows_; ++row) {
      // With no columns, keys_ is empty and every prefix is zero, so only base order decides.
      entries[row] = SortEntry{keys_.empty() ? SortColumn::Prefix() : KeyColumn(0).PrefixOf(row), row};
    }
    // SortStep needs its second buffer to start with the same entries as the first.
    std::vector<SortEntry> scratch(entries);
    SortStep(entries.data(), baseRows_, scratch.data());
    for (int k = 0; k < baseRows_; ++k) rowMap_[k] = entries[k].row;
    keys_.clear();
  }
  RebuildReverseMap();
}

SortColumn& SortSequence::KeyColumn(int i) {
  if (!keys_[i]) {
    Sequence* owner = HandlerOwner(i);
    keys_[i].emplace(HandlerAt(i), Base(), *owner, SameRows(Base(), owner), baseRows_);
  }
  return *keys_[i];
}

bool SortSequence::LessThan(int a, int b) {
  if (a == b) return false;
  for (int i = 0; i < static_cast<int>(keys_.size()); ++i) {
    int d = KeyColumn(i).Compare(a, b);
    if (d != 0) {
      // The widest column any comparison needed; for example, a pair that ties on columns 0 and 1
      // and differs on column 2 raises it to at least 2.
      decidedWidth_ = std::max(decidedWidth_, i);
      if (Descending(i)) d = Negated(d);
      return d < 0;
    }
  }
  // A full tie falls back to base order, which keeps the sort stable and the order total.
  decidedWidth_ = static_cast<int>(keys_.size());
  return a < b;
}

bool SortSequence::LessThan(const SortEntry& a, const SortEntry& b) {
  if (a.prefix == b.prefix) return LessThan(a.row, b.row);
  decidedWidth_ = std::max(decidedWidth_, 0);
  return Descending(0) ? b.prefix < a.prefix : a.prefix < b.prefix;
}

void SortSequence::Order(SortEntry* dst, int x, int y) {
  if (LessThan(dst[y], dst[x])) std::swap(dst[x], dst[y]);
}

// Sizes 2 to 4 are sorted in place by compare-and-swap. Larger runs sort each half into `src`,
// using `dst` as scratch, then merge the halves back into `dst`.
void SortSequence::SortStep(SortEntry* dst, int length, SortEntry* src) {
  switch (length) {
    case 2:
      Order(dst, 0, 1);
      return;
    case 3:
      Order(dst, 0, 1);
      if (LessThan(dst[2], dst[1])) {
        std::swap(dst[1], dst[2]);
        Order(dst, 0, 1);
      }
      return;
    case 4:
      Order(dst, 0, 1);
      Order(dst, 2, 3);
      Order(dst, 0, 2);
      Order(dst, 1, 3);
      Order(dst, 1, 2);
      return;
    default:
      break;
  }
  const int half = length / 2;
  SortStep(src, half, dst);
  SortStep(src + half, length - half, dst + half);
  SortEntry* left = src;
  SortEntry* const leftEnd = src + half;
  SortEntry* right = leftEnd;
  SortEntry* const rightEnd = src + length;
  while (left < leftEnd && right < rightEnd) *dst++ = LessThan(*left, *right) ? *left++ : *right++;
  dst = std::copy(left, leftEnd, dst);
  std::copy(right, rightEnd, dst);
}

void SortSequence::RebuildReverseMap() {
  // baseRows_ may be -1 after a failed sort. Base rows absent from rowMap_ stay -1.
  reverseMap_.assign(std::max(baseRows_, 0), -1);
  for (int k = 0; k < static_cast<int>(rowMap_.size()); ++k) reverseMap_[rowMap_[k]] = k;
}

int SortSequence::CompareEntry(int entry, const Cursor& cursor) {
  Sequence& base = Base();
  Bytes value;
  for (int i = 0; i < HandlerCount(); ++i) {
    Handler& handler = HandlerAt(i);
    Sequence& owner = *HandlerOwner(i);
    CursorValue(cursor, handler, value);
    // The handler numbers its items as its owner does, so the base row is mapped into the owner's
    // numbering first.
    const int d = handler.CompareAt(base.MapIndex(entry, &owner), value);
    if (d != 0) return Descending(i) ? Negated(d) : d;
  }
  return 0;
}

int SortSequence::Compare(int row, const Cursor& cursor) {
  EnsureCurrent();
  // An out-of-range row compares as equal.
  if (row < 0 || row >= static_cast<int>(rowMap_.size())) return 0;
  return CompareEntry(rowMap_[row], cursor);
}

int SortSequence::OrderAt(int position, int baseRow) {
  const int entry = rowMap_[position];
  const int d = CompareEntry(entry, Cursor{&Base(), baseRow});
  if (d != 0) return d;
  // Breaks ties by base index, as LessThan does, so binary searches agree with the initial sort.
  return (entry > baseRow) - (entry < baseRow);
}

int SortSequence::FirstAfter(int from, int to, int baseRow) {
  while (from < to) {
    const int mid = from + (to - from) / 2;
    // Assumes positions [from, to) are already ordered; returns `to` when no entry orders after
    // the row.
    if (OrderAt(mid, baseRow) > 0) {
      to = mid;
    } else {
      from = mid + 1;
    }
  }
  return from;
}

std::unique_ptr<ChangeNotice> SortSequence::BeforeChange(ChangeNotice&) {
  changing_ = true;
  return nullptr;
}

void SortSequence::AfterChange(ChangeNotice& notice) {
  changing_ = false;
  try {
    ApplyChange(notice);
  } catch (const std::bad_alloc&) {
    // The view sorts its base again at its next use.
    rowMap_.clear();
    reverseMap_.clear();
    baseRows_ = -1;
  }
  // Runs even when the change was ignored, since dependents receive no notices.
  RebuildDependents();
}

void SortSequence::ApplyChange(const ChangeNotice& notice) {
  const int i = notice.row;
  switch (notice.kind) {
    case ChangeNotice::kInsertRows:
      ApplyInsert(i, notice.count);
      break;
    case ChangeNotice::kRemoveRows:
      ApplyRemove(i, notice.count);
      break;
    case ChangeNotice::kSetValue:
      // Every pair of rows already differs on an earlier column.
      if (Base().PropertyIndex(notice.propId) > decidedWidth_) return;
      Reposition(i);
      break;
    case ChangeNotice::kSetRow:
      Reposition(i);
      break;
    default:
      return;
  }
  // Rows placed after the initial sort were never weighed by it, so every later value change must
  // reposition.
  decidedWidth_ = HandlerCount();
}

void SortSequence::ApplyInsert(int baseRow, int count) {
  for (int32_t& entry : rowMap_) {
    // Example: inserting 2 rows at base row 3 turns entry 5 into 7, so the comparisons below read
    // the right rows.
    if (entry >= baseRow) entry += count;
  }
  baseRows_ += count;
  const int at = FirstAfter(0, static_cast<int>(rowMap_.size()), baseRow);
  // The inserted rows go in as one block, in base order, at the slot found for the first of them.
  rowMap_.insert(rowMap_.begin() + at, count, 0);
  std::iota(rowMap_.begin() + at, rowMap_.begin() + at + count, baseRow);
  RebuildReverseMap();
}

void SortSequence::ApplyRemove(int baseRow, int count) {
  auto removed = [&](int32_t entry) { return entry >= baseRow && entry < baseRow + count; };
  rowMap_.erase(std::remove_if(rowMap_.begin(), rowMap_.end(), removed), rowMap_.end());
  // Example: removing 2 rows at base row 3 turns entry 5 into 3.
  for (int32_t& entry : rowMap_) {
    if (entry >= baseRow + count) entry -= count;
  }
  baseRows_ -= count;
  RebuildReverseMap();
}

void SortSequence::Reposition(int baseRow) {
  if (baseRow < 0 || baseRow >= static_cast<int>(reverseMap_.size())) return;
  const int r = reverseMap_[baseRow];
  const int rows = static_cast<int>(rowMap_.size());
  int first = r;
  int last = r + 1;
  // If the predecessor now orders after the row, the row moves left. Example: row at position 5
  // moving to 2 rotates positions 2 to 5, each shifting right by one.
  if (r > 0 && OrderAt(r - 1, baseRow) > 0) {
    first = FirstAfter(0, r, baseRow);
    std::rotate(rowMap_.begin() + first, rowMap_.begin() + r, rowMap_.begin() + r + 1);
  } else if (r + 1 < rows && OrderAt(r + 1, baseRow) < 0) {
    last = FirstAfter(r + 1, rows, baseRow);
    std::rotate(rowMap_.begin() + r, rowMap_.begin() + r + 1, rowMap_.begin() + last);
  }
  // Only positions between the old and new slot changed, so only their reverse entries are
  // refreshed.
  for (int k = first; k < last; ++k) reverseMap_[rowMap_[k]] = k;
}

}  // namespace lodex
