// RowTracker: follows one row of a sequence while rows are inserted, removed and moved around it.
#pragma once

#include "engine/table/change_notice.h"
#include "engine/db/view.h"

namespace lodex {

// A listener of a sequence: hears of every change made through the sequence's own row
// operations and keeps the number of the row it was given. Rows inserted or removed before it
// shift it, a move carries it along, and its removal leaves Row() at -1 for good; a change that
// failed moves nothing. It holds a reference to the sequence until it is destroyed. Reference
// counted like a sequence (the count starts at 0): hold it through a SequenceRef<RowTracker>.
class RowTracker : public ChangeListener {
 public:
  // Follows row `row` of `view`. REQUIRES: 0 <= row < view.Size().
  RowTracker(const View& view, int row);
  RowTracker(const RowTracker&) = delete;
  RowTracker& operator=(const RowTracker&) = delete;
  ~RowTracker() override;

  // The tracked row's current number, or -1 once it has been removed.
  int Row() const { return row_; }
  // The sequence the row belongs to.
  Sequence& Tracked() const { return *tracked_; }

  void AddRef() { ++refs_; }
  // Drops one reference; deletes the tracker when none remains.
  void Release() {
    if (--refs_ == 0) delete this;
  }

  void BeforeChange(const ChangeNotice&) override {}
  void AfterChange(const ChangeNotice& notice) override;
  // Cell writes move no row.
  bool FollowsCells() const override { return false; }

 private:
  SequenceRef<> tracked_;
  int row_;
  int refs_ = 0;
};

}  // namespace lodex
