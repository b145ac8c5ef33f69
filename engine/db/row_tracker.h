// RowTracker: follows one row of a sequence while rows are inserted, removed and moved around it.
#pragma once

#include "engine/table/handler_sequence.h"
#include "engine/db/view.h"

namespace lodex {

// Attached to a sequence as a dependent, the tracker hears of every change made through the
// sequence's own row operations and keeps the number of the row it was given: rows inserted or
// removed before it shift it, a move carries it along, and its removal leaves Row() at -1 for
// good. The tracker is a table without columns or rows, so that it can sit among the sequence's
// other dependents; it holds the sequence (through the attachment) until it is destroyed.
// Reference counted like every sequence: hold it through a SequenceRef<RowTracker>.
class RowTracker : public HandlerSequence {
 public:
  // Follows row `row` of `view`. REQUIRES: 0 <= row < view.Size().
  RowTracker(const View& view, int row);
  ~RowTracker() override;

  // The tracked row's current number, or -1 once it has been removed.
  int Row() const { return row_; }
  // The sequence the row belongs to.
  Sequence& Tracked() const { return *tracked_; }

  std::unique_ptr<ChangeNotice> BeforeChange(ChangeNotice& notice) override;
  void AfterChange(ChangeNotice& notice) override;

 private:
  Sequence* tracked_;
  int row_;
  // The tracked sequence's row count when the change was announced: an insertion that ran out of
  // memory takes its rows back without a notice, and then moves nothing.
  int countBefore_ = 0;
};

}  // namespace lodex
