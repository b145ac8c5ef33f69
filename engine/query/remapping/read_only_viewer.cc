/*
 * Shows the base unchanged and leaves out every changing operation. Key lookups go to the base's
 * Restrict.
 */
#include "engine/query/remapping/read_only_viewer.h"

namespace lodex {

View ReadOnlyViewer::ColumnLayout() { return base_.Clone(); }

int ReadOnlyViewer::CountRows() { return base_.Size(); }

int ReadOnlyViewer::KeyLookup(const Cursor& key, int& count) {
  int first = 0;
  count = base_.Size();
  // first and count start as the whole base; any answer from Restrict other than 0 gives -1, no
  // narrowing.
  return base_.Restrict(RowRef(key), first, count) == 0 ? first : -1;
}

bool ReadOnlyViewer::ReadCell(int row, int column, Bytes& out) {
  return row >= 0 && row < base_.Size() && base_.GetCell(row, column, out);
}

View View::ReadOnly() const { return View(std::make_unique<ReadOnlyViewer>(*this)); }

}  // namespace lodex
