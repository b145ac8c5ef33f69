/*
 * Builds the read-only cross product of two views by splitting each row into a base row and a row
 * of the other view.
 */
#include "engine/query/composite/product_viewer.h"

#include <algorithm>
#include <climits>

namespace lodex {

View View::Product(const View& other) const {
  return View(std::make_unique<ProductViewer>(*this, other));
}

ProductViewer::ProductViewer(const View& base, const View& other) : base_(base), other_(other) {
  layout_.AddAll(base, 0);
  layout_.AddAll(other, 1);
}

int ProductViewer::CountRows() {
  // The multiplication is done in long long, so large sizes clamp to INT_MAX instead of
  // overflowing int.
  return static_cast<int>(std::min<long long>(static_cast<long long>(base_.Size()) * other_.Size(), INT_MAX));
}

bool ProductViewer::ReadCell(int row, int col, Bytes& out) {
  const int m = other_.Size();
  // When m is zero, the division below would divide by zero; such rows fail to read instead.
  if (m <= 0 || row < 0) return false;
  // With m = 3, row 7 reads base row 7 / 3 = 2 and other row 7 % 3 = 1.
  if (layout_.SourceOf(col) == 0) return layout_.Read(base_, row / m, col, out);
  return layout_.Read(other_, row % m, col, out);
}

}  // namespace lodex
