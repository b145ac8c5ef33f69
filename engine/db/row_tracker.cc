#include "engine/db/row_tracker.h"

#include "engine/table/change_notice.h"

namespace lodex {

RowTracker::RowTracker(const View& view, int row) : tracked_(view.GetSequence()), row_(row) {
  tracked_->Attach(this);
}

RowTracker::~RowTracker() { tracked_->Detach(this); }

std::unique_ptr<ChangeNotice> RowTracker::BeforeChange(ChangeNotice&) {
  countBefore_ = tracked_->RowCount();
  return nullptr;
}

void RowTracker::AfterChange(ChangeNotice& notice) {
  if (row_ < 0) return;
  switch (notice.kind) {
    case ChangeNotice::kInsertRows:
      if (tracked_->RowCount() == countBefore_ + notice.count && row_ >= notice.row) {
        row_ += notice.count;
      }
      break;
    case ChangeNotice::kRemoveRows:
      if (row_ >= notice.row + notice.count) {
        row_ -= notice.count;
      } else if (row_ >= notice.row) {
        row_ = -1;
      }
      break;
    case ChangeNotice::kMoveRow: {
      // The row at `from` ends up before the row that was at `to`: it leaves its place, and the
      // place it takes is counted without it.
      const int from = notice.row;
      const int to = notice.count;
      if (from == to) break;
      const int target = from < to ? to - 1 : to;
      if (row_ == from) {
        row_ = target;
      } else {
        const int without = row_ > from ? row_ - 1 : row_;
        row_ = without >= target ? without + 1 : without;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace lodex
