/*
 * Keeps rowMap_, the ascending base row numbers whose values lie between a lower and an upper
 * limit row, as a cache of the base. The constructor scans the whole base. After that, each base
 * change arrives as a BeforeChange/AfterChange pair. BeforeChange translates the notice into this
 * view's rows while rowMap_ still describes the old base, and AfterChange then applies it. After a
 * memory failure, or when the base row count no longer equals baseRows_, the view rescans at its
 * next use. Writes and row changes through this view report success and change nothing.
 */
#include "engine/query/derived/select_sequence.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "engine/table/handler.h"
#include "engine/table/sequence.h"

namespace lodex {

namespace {

constexpr uint8_t kLowerLimit = 1;
constexpr uint8_t kUpperLimit = 2;

// The limits of a select view prepared for a scan of the whole base: for each limited column of
// the base, its lower and upper limit values, so that testing a row costs one item read per column
// and one comparison per limit. A limit on a property the base lacks holds for every row or none.
class LimitScan {
 public:
  explicit LimitScan(Sequence& base) : base_(base) {}

  // Reads row 0 of the limit row's table. Limits on base columns are grouped per handler. Limits
  // on properties the base lacks are tested once, against the limit's cleared value.
  void Add(const Row& limits, bool lower) {
    Sequence& table = *limits.AsCursor().sequence;
    for (int k = 0; k < table.HandlerCount(); ++k) {
      Handler& limit = table.HandlerAt(k);
      Bound bound{limit.PropertyOf().Type(), {}};
      limit.GetBytes(0, bound.value, false);
      // The value is rewrapped with the flag that gives Bound its own copy, so the bound outlives
      // the handler's buffer.
      bound.value = Bytes(bound.value.Contents(), bound.value.Size(), true);
      const int column = base_.PropertyIndex(limit.PropId());
      if (column < 0) {
        Bytes fallback;
        limit.ClearBytes(fallback);
        // A property the base lacks compares the same way for every row. One failing bound
        // therefore makes every row fail.
        never_ = never_ || !Holds(bound, lower, fallback.Contents(), fallback.Size());
        continue;
      }
      // Several bounds on one column share a Check, so Matches reads that item once per row.
      Check& check = CheckOf(column);
      (lower ? check.lower : check.upper).push_back(std::move(bound));
    }
  }

  bool Matches(int row) {
    if (never_) return false;
    for (Check& check : checks_) {
      int size = 0;
      // The column may be owned by a sequence below the base, so the row is mapped to that owner
      // unless the owner is the base itself.
      const uint8_t* item = check.handler->Get(check.owner == &base_ ? row : base_.MapIndex(row, check.owner), size);
      for (const Bound& bound : check.lower) {
        if (!Holds(bound, true, item, size)) return false;
      }
      for (const Bound& bound : check.upper) {
        if (!Holds(bound, false, item, size)) return false;
      }
    }
    return true;
  }

 private:
  struct Bound {
    char type;
    Bytes value;  // a private copy
  };
  struct Check {
    Handler* handler;
    Sequence* owner;
    std::vector<Bound> lower;
    std::vector<Bound> upper;
  };

  // A lower bound holds when bound <= item, and an upper bound when bound >= item. For example,
  // lower 5 and upper 9 admit an item of 7.
  static bool Holds(const Bound& bound, bool lower, const uint8_t* item, int32_t size) {
    const int d = CompareItems(bound.type, bound.value, Bytes(item, size, false));
    return lower ? d <= 0 : d >= 0;
  }

  // Returns the Check for this column's handler, appending a new one on first use.
  Check& CheckOf(int column) {
    Handler* handler = &base_.HandlerAt(column);
    for (Check& check : checks_) {
      if (check.handler == handler) return check;
    }
    return checks_.emplace_back(Check{handler, base_.HandlerOwner(column), {}, {}});
  }

  Sequence& base_;
  std::vector<Check> checks_;
  bool never_ = false;
};

}  // namespace

// Copies both limit rows into owned rows, flags which properties each one limits, and then scans
// the base.
SelectSequence::SelectSequence(Sequence& base, const Cursor& low, const Cursor& high)
    : DerivedSequence(base), lowLimit_(RowRef(low)), highLimit_(RowRef(high)) {
  MarkLimits(lowLimit_, kLowerLimit);
  MarkLimits(highLimit_, kUpperLimit);
  Scan();
}

SelectSequence::SelectSequence(Sequence& base) : DerivedSequence(base) {}

void SelectSequence::MarkLimits(const Row& limits, uint8_t bit) {
  Sequence& table = *limits.AsCursor().sequence;
  for (int k = 0; k < table.HandlerCount(); ++k) {
    const int id = table.PropIdAt(k);
    // A negative id cannot index limitFlags_ and is skipped.
    if (id < 0) continue;
    // The flag table grows to the largest id seen; ids 2 and 5 make it 6 long.
    if (id >= static_cast<int>(limitFlags_.size())) limitFlags_.resize(id + 1, 0);
    limitFlags_[id] |= bit;
  }
}

void SelectSequence::Scan() {
  Sequence& base = Base();
  const int rows = base.RowCount();
  LimitScan limits(base);
  limits.Add(lowLimit_, true);
  limits.Add(highLimit_, false);
  rowMap_.clear();
  for (int i = 0; i < rows; ++i) {
    if (limits.Matches(i)) rowMap_.push_back(i);
  }
  // Records the row count this map was built for, which EnsureCurrent compares against.
  baseRows_ = rows;
}

void SelectSequence::Rebuild() {
  try {
    Scan();
  } catch (const std::bad_alloc&) {
    // Shown empty until a later access finds the memory to scan again.
    rowMap_.clear();
    // -1 matches no real row count, which is what makes the next access rescan.
    baseRows_ = -1;
  }
  // Dependents are rebuilt even when the scan failed, so they see the empty view.
  RebuildDependents();
}

void SelectSequence::EnsureCurrent() const {
  // The refresh is skipped while a change is in progress, because rowMap_ is updated only in
  // AfterChange. Only a change in row count is detected here; values changed without a notice need
  // Rebuild.
  if (!changing_ && Base().RowCount() != baseRows_) {
    // The row map is a cache of the base's state, so refreshing it does not change the view.
    const_cast<SelectSequence*>(this)->Rebuild();
  }
}

// Checks each property of the limit row against the row's value, or against the cleared value when
// the base lacks the property. A lower limit fails when it is greater than the value, and an upper
// limit fails when it is less.
bool SelectSequence::Within(const Row& limits, bool lower, const Cursor& row) {
  Sequence& table = *limits.AsCursor().sequence;
  Bytes value;
  for (int k = 0; k < table.HandlerCount(); ++k) {
    Handler& limit = table.HandlerAt(k);
    if (Base().PropertyIndex(limit.PropId()) < 0) {
      limit.ClearBytes(value);
    } else {
      CursorValue(row, limit, value);
    }
    const int d = limit.CompareAt(0, value);
    if (lower ? d > 0 : d < 0) return false;
  }
  return true;
}

bool SelectSequence::Match(const Cursor& row) {
  return Within(lowLimit_, true, row) && Within(highLimit_, false, row);
}

Handler& SelectSequence::LimitOf(const Row& limits, int propId) {
  Sequence& table = *limits.AsCursor().sequence;
  // Called only for properties whose flag bit says this limit row has them, so the index is never
  // negative.
  return table.HandlerAt(table.PropertyIndex(propId));
}

bool SelectSequence::Limited(int propId) const {
  // A property counts as limited only when a limit names it and the base has it.
  return propId >= 0 && propId < static_cast<int>(limitFlags_.size()) && limitFlags_[propId] != 0 &&
         Base().PropertyIndex(propId) >= 0;
}

// Tests only the changed property's limits. This can rule a row out but cannot admit it.
bool SelectSequence::MatchOne(int propId, const Bytes& value) {
  if (!Limited(propId)) return true;
  const uint8_t flags = limitFlags_[propId];
  if ((flags & kLowerLimit) != 0 && LimitOf(lowLimit_, propId).CompareAt(0, value) > 0) return false;
  if ((flags & kUpperLimit) != 0 && LimitOf(highLimit_, propId).CompareAt(0, value) < 0) return false;
  return true;
}

int SelectSequence::PositionFor(int baseRow) const {
  // rowMap_ is ascending, so lower_bound finds where baseRow is or would go. With {1,4,9} and row
  // 5 it gives 2.
  return static_cast<int>(std::lower_bound(rowMap_.begin(), rowMap_.end(), baseRow) - rowMap_.begin());
}

int SelectSequence::PositionOf(int baseRow) const {
  const int position = PositionFor(baseRow);
  const bool present = position < static_cast<int>(rowMap_.size()) && rowMap_[position] == baseRow;
  return present ? position : -1;
}

void SelectSequence::ShiftEntries(int from, int delta) {
  for (auto it = rowMap_.begin() + from; it != rowMap_.end(); ++it) *it += delta;
}

int SelectSequence::Compare(int row, const Cursor& cursor) {
  EnsureCurrent();
  // Rows outside the view compare as equal.
  if (row < 0 || row >= static_cast<int>(rowMap_.size())) return 0;
  return Base().Compare(rowMap_[row], cursor);
}

int SelectSequence::MapIndex(int row, const Sequence* target) const {
  // This is checked before EnsureCurrent, so mapping a row to this view itself never triggers a
  // rescan.
  if (target == this) return row;
  EnsureCurrent();
  if (row < 0 || row >= static_cast<int>(rowMap_.size())) return -1;
  return Base().MapIndex(rowMap_[row], target);
}

int SelectSequence::RowCount() const {
  EnsureCurrent();
  return static_cast<int>(rowMap_.size());
}

int SelectSequence::ItemSize(int row, int propId) {
  EnsureCurrent();
  if (row < 0 || row >= static_cast<int>(rowMap_.size())) return -1;
  return Base().ItemSize(rowMap_[row], propId);
}

Handler* SelectSequence::ReadingHandler(int) { return nullptr; }

bool SelectSequence::GetValue(int row, int propId, Bytes& out) {
  EnsureCurrent();
  if (row < 0 || row >= static_cast<int>(rowMap_.size())) return false;
  return Base().GetValue(rowMap_[row], propId, out);
}

bool SelectSequence::InsertRows(int, const Cursor&, int) { return true; }

void SelectSequence::RemoveRows(int, int) {}

void SelectSequence::MoveRow(int, int) {}

WriteResult SelectSequence::SetValue(int, const Property&, const Bytes&) { return WriteResult::kStored; }

bool SelectSequence::SetRow(int, const Cursor&) { return true; }

void SelectSequence::SetRowCount(int) {}

std::unique_ptr<ChangeNotice> SelectSequence::BeforeChange(ChangeNotice& notice) {
  // The flag is set before the early return, so EnsureCurrent leaves rowMap_ alone until
  // AfterChange whether or not there are dependents.
  changing_ = true;
  if (DependentCount() == 0) return nullptr;
  try {
    std::unique_ptr<ChangeNotice> child = TranslateNotice(notice);
    if (child) child->Announce();
    return child;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // When translation ran out of memory, the dependents are rebuilt in AfterChange instead of being
  // told.
  dependentsUntold_ = true;
  return nullptr;
}

std::unique_ptr<ChangeNotice> SelectSequence::TranslateNotice(const ChangeNotice& notice) {
  const int i = notice.row;
  switch (notice.kind) {
    case ChangeNotice::kInsertRows: {
      // All inserted copies share the cursor's row, so one match decides them all, and PositionFor
      // on the old map places them.
      if (notice.cursor == nullptr || !Match(*notice.cursor)) return nullptr;
      std::unique_ptr<ChangeNotice> child = ChildNotice(notice);
      child->row = PositionFor(i);
      return child;
    }
    case ChangeNotice::kRemoveRows: {
      // On the old map, entries in [p, q) are the view rows in the removed range. With {1,4,9} and
      // removing row 3 with count 3, p = 1 and q = 2, so one view row goes.
      const int p = PositionFor(i);
      const int q = PositionFor(i + notice.count);
      if (q == p) return nullptr;
      std::unique_ptr<ChangeNotice> child = ChildNotice(notice);
      child->row = p;
      child->count = q - p;
      return child;
    }
    case ChangeNotice::kSetRow:
      // A whole-row replacement is tested in full against the cursor's new values.
      return MembershipNotice(notice, PositionOf(i), Match(*notice.cursor), notice.cursor);
    case ChangeNotice::kSetValue: {
      const int r = PositionOf(i);
      // An unlimited property cannot change membership. The result is a value change for a member
      // row, and nothing otherwise.
      if (!Limited(notice.propId)) return MembershipNotice(notice, r, r >= 0, nullptr);
      // A value outside this property's own limits removes a member row and ignores any other row.
      if (!MatchOne(notice.propId, *notice.bytes)) return MembershipNotice(notice, r, false, nullptr);
      // A member row whose changed value passes stays a member, because its other values already
      // met their limits.
      if (r >= 0) return MembershipNotice(notice, r, true, nullptr);
      // The row may enter the view: every limit is tested on the row as the change leaves it, and
      // that row is the source of the insertion the dependents see.
      const Cursor& entering = EnteringRow(notice);
      return MembershipNotice(notice, r, Match(entering), &entering);
    }
    default:
      return nullptr;
  }
}

std::unique_ptr<ChangeNotice> SelectSequence::MembershipNotice(const ChangeNotice& notice, int position,
                                                               bool member, const Cursor* source) {
  // When the row is neither in the view nor entering it, there is nothing to tell the dependents.
  if (position < 0 && !member) return nullptr;
  std::unique_ptr<ChangeNotice> child = ChildNotice(notice);
  // An entering row becomes a one-row insertion at its sorted place, with `source` supplying its
  // values.
  if (position < 0) {
    child->kind = ChangeNotice::kInsertRows;
    child->row = PositionFor(notice.row);
    child->count = 1;
    child->cursor = source;
  } else if (!member) {
    child->kind = ChangeNotice::kRemoveRows;
    child->row = position;
    child->count = 1;
  } else {
    // A staying row keeps the original kind, at this view's row.
    child->row = position;
  }
  return child;
}

const Cursor& SelectSequence::EnteringRow(const ChangeNotice& notice) {
  Sequence& base = Base();
  // Copies the base row as it was before the change. The copy lives in a member so that the
  // notice's cursor stays valid after this call.
  entering_.emplace(RowRef(Cursor{&base, notice.row}));
  // The base made the column before announcing the change.
  const Property prop = base.HandlerAt(base.PropertyIndex(notice.propId)).PropertyOf();
  (*entering_)[prop].Set(*notice.bytes);
  enteringCursor_ = entering_->AsCursor();
  return enteringCursor_;
}

void SelectSequence::AfterChange(ChangeNotice& notice) {
  // Cleared first, so that ApplyChange and later accesses treat the base as already changed.
  changing_ = false;
  try {
    ApplyChange(notice);
  } catch (const std::bad_alloc&) {
    // The view scans its base again at its next use.
    rowMap_.clear();
    baseRows_ = -1;
  }
  if (dependentsUntold_) {
    dependentsUntold_ = false;
    // The dependents missed a notice, so they recompute from this view's updated rows.
    RebuildDependents();
  }
}

void SelectSequence::ApplyChange(const ChangeNotice& notice) {
  const int i = notice.row;
  switch (notice.kind) {
    case ChangeNotice::kInsertRows:
      ApplyInsert(i, notice.count);
      break;
    case ChangeNotice::kRemoveRows:
      ApplyRemove(i, notice.count);
      break;
    case ChangeNotice::kSetRow:
      // The base row already holds its new values, so it is tested in the base itself.
      ApplyMembership(i, Match(Cursor{&Base(), i}));
      break;
    case ChangeNotice::kSetValue:
      if (Limited(notice.propId)) {
        // A non-member row that passes the changed property is retested on every limit.
        const bool member = MatchOne(notice.propId, *notice.bytes) &&
                            (PositionOf(i) >= 0 || Match(Cursor{&Base(), i}));
        ApplyMembership(i, member);
      }
      break;
    default:
      break;
  }
}

void SelectSequence::ApplyInsert(int baseRow, int count) {
  const int p = PositionFor(baseRow);
  // Entries at or after the insertion point shift by count first, which keeps the map sorted. With
  // {2,7} and 2 matching rows at base row 5, the map becomes {2,5,6,9}.
  ShiftEntries(p, count);
  baseRows_ += count;
  // The count new rows are copies of one row, so testing the first one decides them all.
  if (!Match(Cursor{&Base(), baseRow})) return;
  rowMap_.insert(rowMap_.begin() + p, count, 0);
  for (int k = 0; k < count; ++k) rowMap_[p + k] = baseRow + k;
}

void SelectSequence::ApplyRemove(int baseRow, int count) {
  const int p = PositionFor(baseRow);
  const int q = PositionFor(baseRow + count);
  // Entries in the removed range are dropped and later ones shift back by count. With {1,4,9} and
  // 3 rows removed at row 3, the map becomes {1,6}.
  rowMap_.erase(rowMap_.begin() + p, rowMap_.begin() + q);
  ShiftEntries(p, -count);
  baseRows_ -= count;
}

void SelectSequence::ApplyMembership(int baseRow, bool member) {
  // The map changes only when membership actually changes, by erasing the row or inserting it at
  // its sorted place.
  const int r = PositionOf(baseRow);
  if (r >= 0 && !member) {
    rowMap_.erase(rowMap_.begin() + r);
  } else if (r < 0 && member) {
    rowMap_.insert(rowMap_.begin() + PositionFor(baseRow), baseRow);
  }
}

}  // namespace lodex
