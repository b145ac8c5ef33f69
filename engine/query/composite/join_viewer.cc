/*
 * Joins two views on keys. The constructor sorts both on the keys and walks their key columns
 * together once, recording pairs of a left row and a sorted right row. ReadCell sends each column
 * to the left view or to the sorted right view, by its source.
 */
#include "engine/query/composite/join_viewer.h"

namespace lodex {

namespace {

constexpr int kLeftSource = 0;
constexpr int kRightSource = 1;

}  // namespace

View View::Join(const View& keys, const View& other, bool outer) const {
  return View(std::make_unique<JoinViewer>(*this, keys, other, outer));
}

JoinViewer::JoinViewer(const View& left, const View& keys, const View& right, bool outer)
    : left_(left), right_(right.SortBy(keys)) {
  layout_.AddAll(left_, kLeftSource);
  layout_.AddAll(right_, kRightSource);
  Merge(left.SortBy(keys).Project(keys), right_.Project(keys), outer);
}

void JoinViewer::Merge(const View& leftKeys, const View& rightKeys, bool outer) {
  Sequence& lk = *leftKeys.GetSequence();
  Sequence& rk = *rightKeys.GetSequence();
  const int rightCount = rk.RowCount();
  int i = 0;    // the next right row to compare with
  int run = 0;  // how many pairs the last distinct left key gave
  for (int n = 0; n < lk.RowCount(); ++n) {
    // ReadCell reads left_ unsorted, so each pair stores the row IndexOf gives in left_ for this
    // sorted key row.
    const int leftRow = left_.IndexOf(Cursor{&lk, n});
    if (n > 0 && lk.Compare(n, Cursor{&lk, n - 1}) == 0) {
      // The same key as the row before: the same right rows, without comparing again.
      const size_t from = rows_.size() - run;
      // Left keys a, a matched to right rows 4 and 5 give the second a the pairs (its row, 4) and
      // (its row, 5); an outer row copies its -1.
      for (int k = 0; k < run; ++k) rows_.push_back(RowPair{leftRow, rows_[from + k].right});
      continue;
    }
    while (i < rightCount && lk.Compare(n, Cursor{&rk, i}) > 0) ++i;
    run = 0;
    if (i < rightCount && lk.Compare(n, Cursor{&rk, i}) == 0) {
      do {
        rows_.push_back(RowPair{leftRow, i++});
        ++run;
      } while (i < rightCount && rk.Compare(i, Cursor{&rk, i - 1}) == 0);
    } else if (outer) {
      rows_.push_back(RowPair{leftRow, -1});
      run = 1;
    }
  }
}

bool JoinViewer::ReadCell(int row, int col, Bytes& out) {
  if (row < 0 || row >= CountRows()) return false;
  const RowPair pair = rows_[row];
  if (layout_.SourceOf(col) == kLeftSource) return layout_.Read(left_, pair.left, col, out);
  return pair.right >= 0 && layout_.Read(right_, pair.right, col, out);
}

}  // namespace lodex
