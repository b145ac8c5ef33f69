// A tracked row keeps its number through the changes of its view.
#include "engine/db/row_tracker.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/db/row.h"

namespace lodex {
namespace {

const Property kX('I', "x");
const Property kSub('V', "sub");

// Six rows whose x is 0 ... 5.
View SixRows() {
  // Row i holds x == i, so after a change a row's x tells which of the original rows it was.
  View view;
  for (int i = 0; i < 6; ++i) {
    Row row;
    row[kX].SetInt(i);
    view.AppendRow(row.AsRowRef());
  }
  return view;
}

struct TrackCase {
  const char* name;
  std::function<void(View&)> change;
  // -1 stands for a row that was removed, and a tracker that has once lost its row reports -1 from
  // then on.
  int expected;  // the number of the row that was 2, or -1
};

class Tracking : public testing::TestWithParam<TrackCase> {};

// The tracker follows original row 2. When it still reports a row, that row's x must be 2, which
// proves it follows the row itself and not just a number.
TEST_P(Tracking, follows_row_two) {
  View view = SixRows();
  SequenceRef<RowTracker> tracker(new RowTracker(view, 2));
  GetParam().change(view);
  EXPECT_EQ(tracker->Row(), GetParam().expected);
  if (tracker->Row() >= 0) {
    EXPECT_EQ(CellRef(view.RowAt(tracker->Row()).AsCursor(), kX).GetInt(), 2);
  }
}

const Row kEmpty;

// Inserting 2 rows at 0 shifts row 2 to 4. Removing rows 1 and 2 takes it away, giving -1.
// MoveRow(2, 5) ends at 4 and MoveRow(0, 4) puts row 2 at 1.
INSTANTIATE_TEST_SUITE_P(
    RowTracker, Tracking,
    testing::Values(
        TrackCase{"InsertBefore", [](View& v) { v.InsertRows(0, kEmpty.AsRowRef(), 2); }, 4},
        TrackCase{"InsertAtIt", [](View& v) { v.InsertRows(2, kEmpty.AsRowRef(), 1); }, 3},
        TrackCase{"InsertAfter", [](View& v) { v.InsertRows(3, kEmpty.AsRowRef(), 5); }, 2},
        TrackCase{"Append", [](View& v) { v.AppendRow(kEmpty.AsRowRef()); }, 2},
        TrackCase{"RemoveBefore", [](View& v) { v.RemoveRows(0, 1); }, 1},
        TrackCase{"RemoveIt", [](View& v) { v.RemoveRows(1, 2); }, -1},
        TrackCase{"RemoveAfter", [](View& v) { v.RemoveRows(3, 3); }, 2},
        TrackCase{"ShrinkPastIt", [](View& v) { v.SetSize(2); }, -1},
        TrackCase{"RemovedThenInserted",
                  [](View& v) {
                    // Once the row is gone, inserting rows in front does not bring the tracker
                    // back, so it stays at -1.
                    v.RemoveRows(2, 1);
                    v.InsertRows(0, kEmpty.AsRowRef(), 1);
                  },
                  -1},
        TrackCase{"SetRowAndValue",
                  [](View& v) {
                    // SetRow and a cell write replace contents without moving any row, so the
                    // tracker stays at 2.
                    EXPECT_TRUE(v.SetRow(0, v.RowAt(5)));
                    CellRef(v.RowAt(1).AsCursor(), kX).SetInt(9);
                  },
                  2},
        TrackCase{"MoveItDown", [](View& v) { v.GetSequence()->MoveRow(2, 5); }, 4},
        TrackCase{"MoveItUp", [](View& v) { v.GetSequence()->MoveRow(2, 0); }, 0},
        TrackCase{"MoveOverItDown", [](View& v) { v.GetSequence()->MoveRow(0, 4); }, 1},
        TrackCase{"MoveOverItUp", [](View& v) { v.GetSequence()->MoveRow(4, 0); }, 3},
        TrackCase{"MoveElsewhere", [](View& v) { v.GetSequence()->MoveRow(3, 5); }, 2}),
    [](const testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// The tracker outlives the view it was made from: its sequence still has 6 rows, and removing all
// of them brings Row() to -1.
TEST(RowTracker, holds_its_sequence_until_destroyed) {
  SequenceRef<RowTracker> tracker;
  {
    View view = SixRows();
    tracker = SequenceRef<RowTracker>(new RowTracker(view, 5));
  }
  EXPECT_EQ(tracker->Tracked().RowCount(), 6);
  tracker->Tracked().RemoveRows(0, 6);
  EXPECT_EQ(tracker->Row(), -1);
}

TEST(RowTracker, several_trackers_on_one_view_each_follow_their_row) {
  View view = SixRows();
  SequenceRef<RowTracker> first(new RowTracker(view, 1));
  SequenceRef<RowTracker> last(new RowTracker(view, 5));
  // Removing row 2 moves `last` from 5 to 4. The 3 inserted rows then move `first` from 1 to 4 and
  // `last` from 4 to 7.
  view.RemoveRows(2, 1);
  view.InsertRows(0, kEmpty.AsRowRef(), 3);
  EXPECT_EQ(first->Row(), 4);
  EXPECT_EQ(last->Row(), 7);
  // Releasing `first` must not disturb the tracker that remains: removing row 0 then moves `last`
  // from 7 to 6.
  first = SequenceRef<RowTracker>();
  view.RemoveRows(0, 1);
  EXPECT_EQ(last->Row(), 6);
}

}  // namespace
}  // namespace lodex
