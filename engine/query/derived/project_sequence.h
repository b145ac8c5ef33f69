// ProjectSequence: the rows of a base sequence with only some of its
// properties, or with its properties in another order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/derived/derived_sequence.h"

namespace lodex {

// A view whose rows are its base's rows and whose columns are a selection of
// the base's columns. A fixed projection shows exactly the columns it was
// made with plus those added through it; a reordering or omitting projection
// also shows every column the base acquires later, after its own. Row changes
// made through the projection go to the base, so that all the base's columns
// stay in step.
class ProjectSequence : public DerivedSequence {
 public:
  // Shows the columns of `base` whose properties `input` has, in `input`'s
  // column order, except those whose properties `omitted` has; with
  // `reorder`, followed by the remaining base columns in base order. The
  // projection is fixed without `reorder` and `omitted`. `input` and
  // `omitted` are only read here.
  ProjectSequence(Sequence& base, Sequence& input, bool reorder, Sequence* omitted);

  int HandlerCount() const override;
  Handler& HandlerAt(int i) override;
  Sequence* HandlerOwner(int i) override;
  int AddHandler(std::unique_ptr<Handler> handler) override;
  // The base's answers, for the properties this projection shows only.
  int ItemSize(int row, int propId) override;
  bool GetValue(int row, int propId, Bytes& out) override;
  // Null: values are read through GetValue, from the base's rows.
  Handler* ReadingHandler(int column) override;
  // Writes to the base; a fixed projection shows a column the base had to
  // add for the property.
  WriteResult SetValue(int row, const Property& prop, const Bytes& value) override;
  // Every value of the cursor's row that the projection shows or the base
  // lacks, through SetValue; shown columns the cursor lacks get defaults.
  // False for a row outside the view and when a value did not fit; the
  // values written before that one stay. False, changing nothing, when a
  // value does not convert to its column's type (CheckRowOf).
  bool SetRow(int row, const Cursor& cursor) override;
  // Inserted into the base; a fixed projection shows the columns the base
  // had to add for the cursor's properties.
  bool InsertRows(int row, const Cursor& cursor, int count) override;
  void RemoveRows(int row, int count) override;
  void MoveRow(int from, int to) override;
  // Finds the shown columns again by their properties; those the base lost are shown no more.
  void BaseColumnsChanged() override;

 private:
  // The base column shown as column `i`.
  int BaseColumn(int i) const;
  // Shows base column `column` next.
  void Show(int column);
  // Shows the base columns from `from` on (a fixed projection only) and
  // rebuilds the dependents, which could not see them yet.
  void AdoptColumnsFrom(int from);

  // For each projected column, the base's column position and its property id.
  std::vector<int32_t> columnMap_;
  std::vector<int32_t> columnIds_;
  // The ids of the properties the projection leaves out.
  std::vector<int32_t> omittedIds_;
  // The number of leading columns a reordering projection shows ahead of the base's others.
  int leading_ = 0;
  bool fixedColumns_;
  // The number of base properties the projection leaves out.
  int omitCount_ = 0;
};

}  // namespace lodex
