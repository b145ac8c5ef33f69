#include "engine/query/composite/range_viewer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/db/row.h"

namespace lodex {

namespace {

// A base row number as an index the base can be asked for; -1 (a row no view has) when out of range.
int AsRow(long long row) { return row < 0 || row > INT_MAX ? -1 : static_cast<int>(row); }

}  // namespace

std::optional<View> View::Range(int first, int limit, int step) const {
  if (step == 0) return std::nullopt;
  return View(std::make_unique<RangeViewer>(*this, first, limit, step));
}

RangeViewer::RangeViewer(const View& base, int first, int limit, int step)
    : base_(base), first_(first), limit_(limit), step_(step) {
  layout_.AddAll(base, 0);
}

int RangeViewer::CountRows() {
  long long lim = limit_ < 0 ? base_.Size() : limit_;
  if (lim < first_) lim = first_;
  const long long s = std::llabs(static_cast<long long>(step_));
  return static_cast<int>(std::min<long long>((s + lim - first_ - 1) / s, INT_MAX));
}

long long RangeViewer::BaseRow(int row) {
  if (step_ > 0) return first_ + static_cast<long long>(row) * step_;
  return first_ + (static_cast<long long>(row) + 1 - CountRows()) * step_;
}

bool RangeViewer::ReadCell(int row, int col, Bytes& out) {
  return layout_.Read(base_, AsRow(BaseRow(row)), col, out);
}

bool RangeViewer::WriteCell(int row, int col, const Bytes& value) {
  return layout_.Write(base_, AsRow(BaseRow(row)), col, value);
}

bool RangeViewer::InsertRowsAt(int position, const Cursor& cursor, int count) {
  const long long at = first_ + static_cast<long long>(position);
  if (step_ != 1 || position < 0 || position > CountRows() || at < 0 || at > base_.Size()) {
    return false;
  }
  // The row may be one of this range's or its base's own rows, which the insertion moves.
  const Row copy{RowRef(cursor)};
  if (!base_.InsertRows(static_cast<int>(at), copy.AsRowRef(), count)) return false;
  if (limit_ >= 0) limit_ += count;
  return true;
}

bool RangeViewer::RemoveRowsAt(int position, int count) {
  const long long at = first_ + static_cast<long long>(position);
  if (step_ != 1 || position < 0 || position + count > CountRows() || at < 0 ||
      at + count > base_.Size()) {
    return false;
  }
  base_.RemoveRows(static_cast<int>(at), count);
  if (limit_ >= 0) limit_ -= count;
  return true;
}

}  // namespace lodex
