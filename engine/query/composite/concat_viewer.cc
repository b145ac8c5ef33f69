/*
 * Puts two views end to end: View::Concat wraps a ConcatViewer, which sends each cell read or
 * write to the base or the other view by row, through a layout of the base's properties.
 */
#include "engine/query/composite/concat_viewer.h"

#include <algorithm>
#include <climits>

namespace lodex {

View View::Concat(const View& other) const {
  return View(std::make_unique<ConcatViewer>(*this, other));
}

ConcatViewer::ConcatViewer(const View& base, const View& other) : base_(base), other_(other) {
  layout_.AddAll(base, 0);
}

int ConcatViewer::CountRows() {
  return static_cast<int>(std::min<long long>(static_cast<long long>(base_.Size()) + other_.Size(), INT_MAX));
}

bool ConcatViewer::ReadCell(int row, int col, Bytes& out) {
  const int n = base_.Size();
  // Rows from n on belong to the other view, shifted down: with a 3-row base, row 5 is row 2 of
  // the other view.
  return row < n ? layout_.Read(base_, row, col, out) : layout_.Read(other_, row - n, col, out);
}

bool ConcatViewer::WriteCell(int row, int col, const Bytes& value) {
  const int n = base_.Size();
  return row < n ? layout_.Write(base_, row, col, value) : layout_.Write(other_, row - n, col, value);
}

}  // namespace lodex
