/*
 * Keeps a map view of base row numbers sorted by key beside an unchanged base, so key lookups
 * halve over the map while rows read in base order. Bound and CompareAt reach keys through the
 * map's entries. WriteCell, InsertRowsAt and RemoveRowsAt change the base first and then bring the
 * map back in line, either by moving one entry or by reading every entry with Entries, adjusting
 * them and writing them back with StoreEntries.
 */
#include "engine/query/remapping/indexed_viewer.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "engine/db/row.h"

namespace lodex {

namespace {

// The property whose cells hold the map's row numbers, added when the map
// view has none.
Property EntryProperty(View& map) {
  // The entry property is the map's first, whatever its name.
  if (map.PropertyCount() == 0) map.AddProperty(Property('I', "_I"));
  return map.PropertyAt(0);
}

std::vector<Property> PropertiesOf(const View& view) {
  std::vector<Property> properties;
  for (int i = 0; i < view.PropertyCount(); ++i) properties.push_back(view.PropertyAt(i));
  return properties;
}

}  // namespace

IndexedViewer::IndexedViewer(const View& base, const View& map, const View& keys, bool unique)
    : base_(base), map_(map), entry_(EntryProperty(map_)), keys_(PropertiesOf(keys)), unique_(unique) {
  // A map whose row count matches the base is used as it stands; only a count mismatch rebuilds
  // it.
  if (map_.Size() != base_.Size()) BuildMap();
}

// Rows with equal keys keep their base order.
void IndexedViewer::BuildMap() {
  std::vector<int32_t> order(base_.Size());
  std::iota(order.begin(), order.end(), 0);
  Sequence& base = *base_.GetSequence();
  // Sorts the row numbers 0 .. n-1 by the keys of those base rows: base keys [5, 1, 3] give the
  // order [1, 2, 0].
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys_.Compare(base, a, base, b) < 0; });
  static_cast<void>(StoreEntries(order));
}

std::vector<int32_t> IndexedViewer::Entries() {
  std::vector<int32_t> rows(map_.Size());
  for (int index = 0; index < map_.Size(); ++index) rows[index] = MapRow(index);
  return rows;
}

bool IndexedViewer::StoreEntries(const std::vector<int32_t>& rows) {
  const int count = static_cast<int>(rows.size());
  // Resizing first lets every entry be written in one call from row 0; a failed resize skips the
  // write and answers false.
  return map_.SetSize(count) && map_.GetSequence()->SetInts(0, entry_, rows.data(), count);
}

int IndexedViewer::MapRow(int index) { return CellRef(map_.RowAt(index).AsCursor(), entry_).GetInt(); }

int IndexedViewer::CompareAt(int index, Sequence& sequence, int row) {
  return keys_.Compare(*base_.GetSequence(), MapRow(index), sequence, row);
}

int IndexedViewer::Bound(Sequence& sequence, int row, bool after) {
  // lo stays on an index whose key is less (or, with after, not greater), hi on one that is not;
  // for map keys [1, 3, 3, 5] and key 3 the search ends at 1, or at 3 with after.
  int lo = -1;
  int hi = map_.Size();
  while (lo + 1 != hi) {
    const int mid = (lo + hi) >> 1;
    const int order = CompareAt(mid, sequence, row);
    (order < 0 || (after && order == 0) ? lo : hi) = mid;
  }
  return hi;
}

int IndexedViewer::IndexOfRow(int row) {
  Sequence& base = *base_.GetSequence();
  // Scans only the run of equal keys from the lower bound, so the base row must still hold the key
  // the map was sorted by.
  for (int index = Bound(base, row, false); index < map_.Size(); ++index) {
    if (MapRow(index) == row) return index;
    if (CompareAt(index, base, row) != 0) break;
  }
  return -1;
}

View IndexedViewer::ColumnLayout() { return base_.Clone(); }

int IndexedViewer::CountRows() { return base_.Size(); }

int IndexedViewer::KeyLookup(const Cursor& key, int& count) {
  if (!keys_.PresentIn(*key.sequence)) return -1;
  const int index = Bound(*key.sequence, key.row, false);
  const bool found = index < map_.Size() && CompareAt(index, *key.sequence, key.row) == 0;
  // Two adjacent equal keys mean several rows share the key, so no single row answers.
  if (found && index + 1 < map_.Size() && CompareAt(index + 1, *key.sequence, key.row) == 0) return -1;
  count = found ? 1 : 0;
  return found ? MapRow(index) : 0;
}

bool IndexedViewer::ReadCell(int row, int column, Bytes& out) {
  return row >= 0 && row < base_.Size() && base_.GetCell(row, column, out);
}

bool IndexedViewer::WriteCell(int row, int column, const Bytes& value) {
  const bool isKey = keys_.Contains(base_.PropertyAt(column));
  if (!isKey) return base_.SetCell(row, column, value);
  Bytes current;
  if (base_.GetCell(row, column, current) && current == value) return true;
  // Looked up before the write, while the row's old key still leads to its entry.
  const int old = IndexOfRow(row);
  if (!base_.SetCell(row, column, value)) return false;
  if (old >= 0) map_.RemoveRows(old, 1);
  Row entry;
  entry[entry_].SetInt(row);
  // Goes after every entry with an equal key, behind the rows that already hold it.
  return map_.InsertRows(Bound(*base_.GetSequence(), row, true), entry.AsRowRef(), 1);
}

bool IndexedViewer::InsertRowsAt(int /*position*/, const Cursor& cursor, int /*count*/) {
  // The cursor may point into the base, which the insertion moves.
  const Row copy{RowRef(cursor)};
  const Cursor source = copy.AsCursor();
  Row defaults;
  const Cursor key = keys_.KeyRowFor(source, defaults);
  const int index = Bound(*key.sequence, key.row, false);
  if (index < map_.Size() && CompareAt(index, *key.sequence, key.row) == 0) {
    // The map entry stays valid because the key is unchanged.
    return base_.SetRow(MapRow(index), RowRef(source));
  }
  // Inserting before the base row of the next key keeps entries in step: base keys [5, 1, 3], map
  // [1, 2, 0], key 4 give index 2 and base row 0; entries shift to [2, 3, 1] and 0 enters at index
  // 2, giving [2, 3, 0, 1].
  const int row = index < map_.Size() ? MapRow(index) : base_.Size();
  if (!base_.InsertRows(row, RowRef(source), 1)) return false;
  std::vector<int32_t> rows = Entries();
  for (int32_t& entry : rows) entry += entry >= row ? 1 : 0;
  rows.insert(rows.begin() + index, row);
  return StoreEntries(rows);
}

bool IndexedViewer::RemoveRowsAt(int position, int count) {
  if (position < 0) return true;
  // Clamped to the rows from position on; nothing left means no change.
  count = std::min(count, base_.Size() - position);
  if (count <= 0) return true;
  base_.RemoveRows(position, count);
  std::vector<int32_t> kept;
  // Entries of removed rows go and later ones drop by count: removing row 1 from map [2, 3, 0, 1]
  // leaves [1, 2, 0].
  for (int32_t row : Entries()) {
    if (row < position) {
      kept.push_back(row);
    } else if (row >= position + count) {
      kept.push_back(row - count);
    }
  }
  static_cast<void>(StoreEntries(kept));
  return true;
}

View View::Indexed(const View& map, const View& keys, bool unique) const {
  return View(std::make_unique<IndexedViewer>(*this, map, keys, unique));
}

}  // namespace lodex
