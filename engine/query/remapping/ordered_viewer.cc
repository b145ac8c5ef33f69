/*
 * Keeps the base itself sorted by its leading key properties, so lookups halve over base rows
 * directly. KeyLookup returns the insertion point even when no row matches, and InsertRowsAt uses
 * that point both to replace and to insert. WriteCell on a key column removes the row and
 * re-enters it through InsertRowsAt.
 */
#include "engine/query/remapping/ordered_viewer.h"

#include <algorithm>

#include "engine/db/row.h"

namespace lodex {

View OrderedViewer::ColumnLayout() { return base_.Clone(); }

int OrderedViewer::CountRows() { return base_.Size(); }

// Compares the key columns only: a key row that carries other values (or
// none) still finds the row with its key wherever those values would sort.
int OrderedViewer::LowerBound(Sequence& sequence, int row) {
  Sequence& base = *base_.GetSequence();
  int lo = -1;
  int hi = base_.Size();
  while (lo + 1 != hi) {
    // lo always names a row whose key is less, hi one that is not; keys [1, 3, 5] and key 4 end
    // with hi 2.
    const int mid = (lo + hi) >> 1;
    (keys_.Compare(base, mid, sequence, row) < 0 ? lo : hi) = mid;
  }
  return hi;
}

int OrderedViewer::KeyLookup(const Cursor& key, int& count) {
  if (!keys_.PresentIn(*key.sequence)) return -1;
  const int p = LowerBound(*key.sequence, key.row);
  const bool found = p < base_.Size() && keys_.Compare(*base_.GetSequence(), p, *key.sequence, key.row) == 0;
  count = found ? 1 : 0;
  // p is returned even when count is 0, as the place where the key would go.
  return p;
}

bool OrderedViewer::ReadCell(int row, int column, Bytes& out) {
  return row >= 0 && row < base_.Size() && base_.GetCell(row, column, out);
}

bool OrderedViewer::WriteCell(int row, int column, const Bytes& value) {
  // The key properties are the leading ones, so a column index below the count is a key column.
  const bool isKey = column < keys_.Count();
  if (isKey) {
    Bytes current;
    if (base_.GetCell(row, column, current) && current == value) return true;
  }
  if (!base_.SetCell(row, column, value)) return false;
  if (!isKey) return true;
  // Copied before the removal, which would otherwise move the row it reads from.
  const Row moved(base_.RowAt(row));
  base_.RemoveRows(row, 1);
  return InsertRowsAt(0, moved.AsCursor(), 1);
}

bool OrderedViewer::InsertRowsAt(int /*position*/, const Cursor& cursor, int /*count*/) {
  // The cursor may point into the base, which the insertion moves.
  const Row copy{RowRef(cursor)};
  const Cursor source = copy.AsCursor();
  Row defaults;
  const Cursor key = keys_.KeyRowFor(source, defaults);
  int found = 0;
  const int p = KeyLookup(key, found);
  if (found == 1) {
    return base_.SetRow(p, RowRef(source));
  }
  return base_.InsertRows(p, RowRef(source), 1);
}

bool OrderedViewer::RemoveRowsAt(int position, int count) {
  // A negative position changes nothing; the count is clamped to the rows from position on.
  if (position >= 0) base_.RemoveRows(position, std::min(count, base_.Size() - position));
  return true;
}

View View::Ordered(int numKeys) const { return View(std::make_unique<OrderedViewer>(*this, numKeys)); }

}  // namespace lodex
