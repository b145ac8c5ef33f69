// SelectSequence: the rows of a base sequence whose values lie between a
// lower and an upper limit row, in base order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/query/derived/derived_sequence.h"
#include "engine/db/row.h"

namespace lodex {

// A filter over a base sequence. The limit rows are copied when the view is
// made; a property carries a lower limit when the lower row has it and an
// upper limit when the upper row has it, both inclusive, and a base that
// lacks a limited property shows that property's type default. The view holds
// only base row indices and keeps them current through the base's change
// notices, passing on to its own dependents the changes they can see. Writes
// through the view are ignored.
class SelectSequence : public DerivedSequence {
 public:
  // REQUIRES: both cursors designate existing rows (they are copied here).
  SelectSequence(Sequence& base, const Cursor& low, const Cursor& high);

  // The base's comparison of the base row behind `row`.
  int Compare(int row, const Cursor& cursor) override;
  // The row itself for this view, otherwise the base's mapping of the base
  // row behind it; -1 for a row outside the view.
  int MapIndex(int row, const Sequence* target) const override;
  int RowCount() const override;
  int ItemSize(int row, int propId) override;
  bool GetValue(int row, int propId, Bytes& out) override;
  // Null: values are read through GetValue, from the base's rows.
  Handler* ReadingHandler(int column) override;

  // Writes through the view change nothing and report nothing.
  bool InsertRows(int row, const Cursor& cursor, int count) override;
  void RemoveRows(int row, int count) override;
  void MoveRow(int from, int to) override;
  WriteResult SetValue(int row, const Property& prop, const Bytes& value) override;
  bool SetRow(int row, const Cursor& cursor) override;
  void SetRowCount(int n) override;

  std::unique_ptr<ChangeNotice> BeforeChange(ChangeNotice& notice) override;
  void AfterChange(ChangeNotice& notice) override;
  // Scans the whole base again.
  void Rebuild() override;

  // True when the cursor's row satisfies every limit, as the base would show
  // it: a property the base lacks counts as its type default.
  bool Match(const Cursor& row);
  // True when `value` satisfies the limits on property id `propId` alone.
  bool MatchOne(int propId, const Bytes& value);

 protected:
  // A view of every base row in base order, without limits: the start of a
  // sort view, which builds its own row map.
  explicit SelectSequence(Sequence& base);

  // Makes the view current when its base changed without a notice that it
  // could follow (a base that announces no changes, or a change that failed
  // half-way): its row count differs from the one the view last saw.
  void EnsureCurrent() const;
  // Takes the base's current row count as the one this view is current with.
  void SyncBaseRows() { baseRows_ = Base().RowCount(); }
  // Adds `delta` to every row map entry from position `from` on.
  void ShiftEntries(int from, int delta);

  // For each row of the view, the base row index.
  std::vector<int32_t> rowMap_;
  // The base's row count as the row map knows it.
  int baseRows_ = 0;
  // True between a base notice's BeforeChange and AfterChange, while the base
  // is in the middle of a change.
  bool changing_ = false;

 private:
  // The first position whose entry is not below base row `baseRow`.
  int PositionFor(int baseRow) const;
  // The position of base row `baseRow` in the view, or -1.
  int PositionOf(int baseRow) const;
  // True when the limits of `limits` hold for the row as the base would show
  // it; `lower` tells which side they bound.
  bool Within(const Row& limits, bool lower, const Cursor& row);
  // True when property id `propId` carries a lower or upper limit and the
  // base shows it, so that a change of its value can change the view.
  bool Limited(int propId) const;
  // The handler of property id `propId` in a limit row that has it.
  static Handler& LimitOf(const Row& limits, int propId);
  void MarkLimits(const Row& limits, uint8_t bit);
  void Scan();
  // The row map edits that follow a change of the base.
  void ApplyChange(const ChangeNotice& notice);
  void ApplyInsert(int baseRow, int count);
  void ApplyRemove(int baseRow, int count);
  // Adds or removes base row `baseRow` as `member` says.
  void ApplyMembership(int baseRow, bool member);
  // The notice for dependents of this view, or null when they see no change.
  std::unique_ptr<ChangeNotice> TranslateNotice(const ChangeNotice& notice);
  // The notice for a row at `position` (-1 when absent) that is a member
  // after the change or not: a removal, an insertion from `source`, or the
  // change itself at the row's position.
  std::unique_ptr<ChangeNotice> MembershipNotice(const ChangeNotice& notice, int position, bool member,
                                                 const Cursor* source);
  // The base row of a value change, as the base will hold it after the change.
  const Cursor& EnteringRow(const ChangeNotice& notice);

  Row lowLimit_;
  Row highLimit_;
  // Per property id: bit 0 set for a lower limit, bit 1 for an upper limit.
  std::vector<uint8_t> limitFlags_;
  // The row a value change brings into the view, as the base will hold it:
  // the source of the insertion announced to dependents. Lives until the
  // next change.
  std::optional<Row> entering_;
  Cursor enteringCursor_;
  // True when memory ran out before the change and the dependents were not
  // told of it: they are rebuilt after it.
  bool dependentsUntold_ = false;
};

}  // namespace lodex
