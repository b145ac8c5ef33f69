#include "engine/query/composite/pair_viewer.h"

#include <algorithm>

#include "engine/db/row.h"

namespace lodex {

namespace {

// A row holding the values that row `row` of `whole` has for the properties of `side`.
Row SidePart(const View& whole, int row, const View& side) {
  Row part;
  for (int i = 0; i < side.PropertyCount(); ++i) {
    const Property prop = side.PropertyAt(i);
    Bytes value;
    if (ReadSourceCell(whole, row, prop, prop.Type(), value)) part[prop].Set(value);
  }
  return part;
}

}  // namespace

View View::Pair(const View& other) const { return View(std::make_unique<PairViewer>(*this, other)); }

PairViewer::PairViewer(const View& base, const View& other) : base_(base), other_(other) {
  layout_.AddAll(base, 0);
  layout_.AddAll(other, 1);
}

bool PairViewer::ReadCell(int row, int col, Bytes& out) {
  return layout_.Read(SourceOf(col), row, col, out);
}

bool PairViewer::WriteCell(int row, int col, const Bytes& value) {
  return layout_.Write(SourceOf(col), row, col, value);
}

bool PairViewer::InsertRowsAt(int position, const Cursor& cursor, int count) {
  if (position < 0 || position > base_.Size()) return false;
  // Both parts are taken before either view changes: the row may be one of theirs.
  const View whole(cursor.sequence);
  const Row basePart = SidePart(whole, cursor.row, base_);
  const Row otherPart = SidePart(whole, cursor.row, other_);
  if (!base_.InsertRows(position, basePart.AsRowRef(), count)) return false;
  // The other view may have fewer rows; its copies then go at its end.
  return other_.InsertRows(std::min(position, other_.Size()), otherPart.AsRowRef(), count);
}

bool PairViewer::RemoveRowsAt(int position, int count) {
  if (position < 0 || position + static_cast<long long>(count) > base_.Size()) return false;
  base_.RemoveRows(position, count);
  other_.RemoveRows(position, std::min(count, other_.Size() - position));
  return true;
}

}  // namespace lodex
