/*
 * Flattens a subview property. The constructor puts the base's other properties around the columns
 * of the subview in base row 0 and lists, once, every pair of base row and subview row. ReadCell
 * then reads each cell afresh from the base or from that row's subview.
 */
#include "engine/query/composite/flatten_viewer.h"

namespace lodex {

namespace {

constexpr int kBaseSource = 0;
constexpr int kSubviewSource = 1;

}  // namespace

View View::Flatten(const Property& subview, bool outer) const {
  return View(std::make_unique<FlattenViewer>(*this, subview, outer));
}

FlattenViewer::FlattenViewer(const View& base, const Property& subview, bool outer)
    : base_(base), subview_(subview) {
  int s = base.PropertyIndex(subview.Id());
  // A property that is not a subview counts as absent: nothing is replaced, and each base row
  // gives only an outer row or none.
  if (s >= 0 && base.PropertyAt(s).Type() != 'V') s = -1;
  for (int i = 0; i < base.PropertyCount(); ++i) {
    if (i != s) {
      layout_.Add(base.PropertyAt(i), kBaseSource, base.PropertyAt(i));
    } else if (base.Size() > 0) {
      // With no base rows there is no subview to take columns from, so the subview's properties
      // are left out.
      layout_.AddAll(SubviewAt(0), kSubviewSource);
    }
  }
  for (int j = 0; j < base.Size(); ++j) {
    const int n = s < 0 ? 0 : SubviewAt(j).Size();
    for (int k = 0; k < n; ++k) rows_.push_back(RowPair{j, k});
    if (n == 0 && outer) rows_.push_back(RowPair{j, -1});
  }
}

const View& FlattenViewer::SubviewAt(int row) {
  Bytes reference;
  Sequence* sequence = ReadSourceCell(base_, row, subview_, 'V', reference) ? SubviewIn(reference) : nullptr;
  View& subview = lastSubviews_.Next();
  subview = View(sequence);
  return subview;
}

bool FlattenViewer::ReadCell(int row, int col, Bytes& out) {
  if (row < 0 || row >= CountRows()) return false;
  const RowPair pair = rows_[row];
  if (layout_.SourceOf(col) == kBaseSource) return layout_.Read(base_, pair.baseRow, col, out);
  return pair.subRow >= 0 && layout_.Read(SubviewAt(pair.baseRow), pair.subRow, col, out);
}

}  // namespace lodex
