/*
 * Keeps the shown columns together with where each one is read from. Read and Write look up a
 * column's entry and pass the work to ReadSourceCell or WriteSourceCell with the shown type.
 */
#include "engine/query/composite/sourced_layout.h"

#include "engine/query/composite/custom_viewer.h"

namespace lodex {

void SourcedLayout::Add(const Property& shown, int source, const Property& from) {
  const int before = columns_.PropertyCount();
  columns_.AddProperty(shown);
  // AddProperty leaves the count unchanged for a name already present. An entry is pushed only
  // when a column was actually added, which keeps entries_ index-aligned with columns_.
  if (columns_.PropertyCount() > before) entries_.push_back(Entry{source, from});
}

void SourcedLayout::AddAll(const View& view, int source) {
  for (int i = 0; i < view.PropertyCount(); ++i) Add(view.PropertyAt(i), source, view.PropertyAt(i));
}

bool SourcedLayout::Read(const View& source, int row, int col, Bytes& out) const {
  return ReadSourceCell(source, row, entries_[col].from, columns_.PropertyAt(col).Type(), out);
}

bool SourcedLayout::Write(View& source, int row, int col, const Bytes& value) const {
  return WriteSourceCell(source, row, entries_[col].from, columns_.PropertyAt(col).Type(), value);
}

}  // namespace lodex
