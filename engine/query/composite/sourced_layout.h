#pragma once

#include <vector>

#include "engine/util/bytes.h"
#include "engine/util/property.h"
#include "engine/db/view.h"

namespace lodex {

// The columns of a computed view, each tied to the source it is read from (a number the viewer gives
// its views, such as 0 for the base and 1 for the other view) and to the property it has there. Cells
// are found in a source by property id, so a source that gains, loses or reorders columns later is
// never read at a position it does not have.
class SourcedLayout {
 public:
  // Appends `shown`, read from source `source` as its property `from`; nothing when the layout
  // already has a property of that name (the first one stays).
  void Add(const Property& shown, int source, const Property& from);
  // Appends every property of `view`, shown as itself and read from `source`.
  void AddAll(const View& view, int source);

  // The layout: the shown properties in column order, no rows.
  const View& Columns() const { return columns_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  int SourceOf(int col) const { return entries_[col].source; }

  // Reads column `col` from row `row` of `source` (the view that SourceOf(col) names), presented as
  // the shown type; false when the source lacks the row or the property (see ReadSourceCell).
  [[nodiscard]] bool Read(const View& source, int row, int col, Bytes& out) const;
  // Writes column `col` into row `row` of `source`; false, changing nothing, when the source lacks
  // the row or the property (see WriteSourceCell).
  bool Write(View& source, int row, int col, const Bytes& value) const;

 private:
  struct Entry {
    int source;
    Property from;
  };

  View columns_;
  std::vector<Entry> entries_;
};

}  // namespace lodex
