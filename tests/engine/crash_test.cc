// Crash consistency of commits: whichever write fails, and wherever the
// writing stops, the file reopens as the previous version or the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/db/row.h"
#include "engine/format/datafile_layout.h"
#include "engine/db/storage.h"
#include "tests/engine/datafile_dump.h"
#include "tests/engine/memory_file_strategy.h"
#include "tests/engine/memory_stream.h"
#include "tests/engine/numbered_rows.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::DumpOf;
using testing_support::FillNumberedRows;
using testing_support::MemoryFileStrategy;
using testing_support::MemoryStream;
using Bytes8 = std::vector<uint8_t>;
using Edit = std::function<void(Storage&)>;

const Property kX('I', "x");
const Property kBlob('B', "blob");


Bytes8 Committed(const Bytes8& start, StorageMode mode, const Edit& edit) {
  MemoryFileStrategy file(start);
  Storage storage(file, mode);
  edit(storage);
  EXPECT_TRUE(storage.Commit());
  return file.File();
}


struct Scenario {
  const char* name;
  StorageMode mode;
  std::function<Bytes8()> previous;
  Edit edit;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

Bytes8 Empty() { return {}; }

Bytes8 TwoViews() {
  return Committed({}, StorageMode::kReadWrite, [](Storage& s) {
    FillNumberedRows(s.GetAs("a[x:I,text:S]"), 30, 1);
    FillNumberedRows(s.GetAs("b[x:I,text:S,blob:B]"), 30, 2);
  });
}

// Two views, of which "a" shrank, leaving gaps for an in-place commit.
Bytes8 WithGaps() {
  return Committed(TwoViews(), StorageMode::kReadWrite, [](Storage& s) { s.ViewNamed("a").RemoveRows(0, 25); });
}

void ChangeOneValue(Storage& s) { CellRef(s.ViewNamed("b").RowAt(3).AsCursor(), kX).SetInt(-42); }

void Grow(Storage& s) {
  ChangeOneValue(s);
  FillNumberedRows(s.GetAs("c[x:I,text:S]"), 40, 3);
  Row big;
  big[kBlob].SetBytes(Bytes(std::string(12000, 'z').data(), 12000, true));
  s.ViewNamed("b").AppendRow(big.AsRowRef());
}

// Two views, of which "b", whose columns lie last in the file, was emptied: the next commit finds
// free space at the file's end.
Bytes8 WithLastViewEmptied() {
  return Committed(TwoViews(), StorageMode::kReadWrite,
                   [](Storage& s) { s.ViewNamed("b").RemoveRows(0, s.ViewNamed("b").Size()); });
}

void ChangeValueOfA(Storage& s) { CellRef(s.ViewNamed("a").RowAt(3).AsCursor(), kX).SetInt(-42); }

// Views with columns large enough to be given room to grow behind them.
Bytes8 LargeViews() {
  return Committed({}, StorageMode::kReadWrite, [](Storage& s) {
    FillNumberedRows(s.GetAs("a[x:I,text:S]"), 3000, 1);
    FillNumberedRows(s.GetAs("b[x:I,text:S]"), 3000, 2);
  });
}

// Appends to both views: every column only grows at its end.
void AppendRows(Storage& s) {
  FillNumberedRows(s.ViewNamed("a"), 3, 7);
  FillNumberedRows(s.ViewNamed("b"), 2, 8);
}

void CreateViews(Storage& s) { FillNumberedRows(s.GetAs("a[x:I,text:S]"), 20, 4); }

// The file a growing commit leaves when the process dies right after its first write: the skip
// mark at the new end that leads the end scan back to the live tail.
Bytes8 BrokenGrowth(const Bytes8& start) {
  MemoryFileStrategy file(start);
  file.CrashAfterBytes(8);
  Storage storage(file, StorageMode::kReadWrite);
  Grow(storage);
  (void)storage.Commit();
  return file.File();
}

// One broken growing commit: the file ends with a skip mark behind an unwritten tail.
Bytes8 AfterBrokenGrowth() { return BrokenGrowth(WithGaps()); }

// Two broken growing commits, each behind the other: a chain of skip marks, the first of which
// lies in space that a later commit would otherwise count as free.
Bytes8 AfterTwoBrokenGrowths() { return BrokenGrowth(BrokenGrowth(WithGaps())); }

// True when the tail that `previous` (a file holding one datafile at its start) names in its header
// is still whole at the same place in `after`.
bool TailStillInFile(const Bytes8& previous, const Bytes8& after) {
  if (previous.size() < kHeaderSize) return false;
  const size_t end = static_cast<size_t>(HeaderLength(previous.data()));
  if (end < kTailSize || end > previous.size() || end > after.size()) return false;
  return std::equal(previous.begin() + (end - kTailSize), previous.begin() + end,
                    after.begin() + (end - kTailSize));
}

class CrashConsistency : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    previous_ = GetParam().previous();
    next_ = Committed(previous_, GetParam().mode, GetParam().edit);
    nextDump_ = DumpOf(next_);
    versions_ = {DumpOf(previous_), nextDump_};
    ASSERT_NE(*versions_.begin(), *versions_.rbegin());
    // A dry run tells how the commit writes.
    MemoryFileStrategy file(previous_);
    Storage storage(file, GetParam().mode);
    GetParam().edit(storage);
    ASSERT_TRUE(storage.Commit());
    writes_ = file.Writes();
  }

  // Runs the commit on a fresh copy of the previous version prepared by
  // `arrange`, and checks what is left on disk, synced or not.
  void ExpectOldOrNew(const std::function<void(MemoryFileStrategy&)>& arrange, const std::string& what) {
    MemoryFileStrategy file(previous_);
    arrange(file);
    {
      Storage storage(file, GetParam().mode);
      GetParam().edit(storage);
      (void)storage.Commit();
    }
    EXPECT_TRUE(versions_.count(DumpOf(file.File()))) << what;
    EXPECT_TRUE(versions_.count(DumpOf(file.Durable()))) << what << ", unsynced writes lost";
  }

  // Runs the commit on a fresh copy of the previous version once for every small record it writes
  // (8 bytes at most, as a disk sector would take them whole) torn after each of its bytes but
  // the last, and hands `check` the file each torn commit leaves, with a label. Returns the
  // number of torn commits.
  int ForEachTornSmallRecord(
      const std::function<void(const Bytes8& left, const std::string& what)>& check) {
    int64_t before = 0;
    int torn = 0;
    for (size_t k = 0; k < writes_.size(); ++k) {
      const auto& w = writes_[k];
      for (int32_t into = 1; w.length <= 8 && into < w.length; ++into, ++torn) {
        MemoryFileStrategy file(previous_);
        file.CrashAfterBytes(before + into);
        file.TearSmallWrites();
        {
          Storage storage(file, GetParam().mode);
          GetParam().edit(storage);
          (void)storage.Commit();
        }
        check(file.File(), "write " + std::to_string(k) + " torn after " + std::to_string(into));
      }
      before += w.length;
    }
    return torn;
  }

  Bytes8 previous_;
  Bytes8 next_;
  std::string nextDump_;
  std::set<std::string> versions_;
  std::vector<MemoryFileStrategy::Write> writes_;
};

TEST_P(CrashConsistency, a_failed_write_leaves_the_old_or_the_new_version) {
  for (size_t k = 0; k < writes_.size(); ++k) {
    ExpectOldOrNew([k](MemoryFileStrategy& f) { f.FailWrite(static_cast<int>(k)); },
                   "write " + std::to_string(k) + " failed");
  }
}

TEST_P(CrashConsistency, stopping_after_any_byte_leaves_the_old_or_the_new_version) {
  // Every prefix of every write: its start, one byte in, its middle, one
  // byte short of its end.
  std::set<int64_t> budgets;
  int64_t before = 0;
  for (const auto& w : writes_) {
    for (int64_t into : {int64_t{0}, int64_t{1}, int64_t{w.length / 2}, int64_t{w.length - 1}}) {
      if (into >= 0 && into < w.length) budgets.insert(before + into);
    }
    before += w.length;
  }
  budgets.insert(before);
  for (int64_t budget : budgets) {
    ExpectOldOrNew([budget](MemoryFileStrategy& f) { f.CrashAfterBytes(budget); },
                   "crash after " + std::to_string(budget) + " bytes");
  }
}

// A torn record (the 8-byte pointer, a skip mark, the header's fields) never crashes the opener and
// never shows a third version: the file reads as the old or the new version, or as damaged. A torn
// record at the file's very end leaves an end that leads to no tail while the header still names
// the previous one; a pointer torn in its last byte leads to a table of contents that does not read
// to its end.
TEST_P(CrashConsistency, a_torn_small_record_leaves_the_old_or_the_new_version_or_a_damaged_file) {
  const int torn = ForEachTornSmallRecord([this](const Bytes8& left, const std::string& what) {
    MemoryFileStrategy file(left);
    Storage reopened(file, StorageMode::kReadOnly);
    EXPECT_TRUE(reopened.IsDamaged() || versions_.count(Dump(reopened))) << what;
  });
  EXPECT_GT(torn, 0) << "the commit writes no small record";
}

// Every torn small record that leaves a damaged file: recovery either brings back the old or the
// new version, fully readable and without writing a byte, or refuses and the storage stays damaged.
// Where the previous version's tail is still whole in the file (the commit wrote its tail
// elsewhere), recovery must succeed; where the commit tore the tail it overwrote in place, or tore
// the file's first version, nothing whole is left and recovery refuses.
TEST_P(CrashConsistency, a_torn_small_record_recovers_the_last_intact_version_without_writing) {
  int damaged = 0;

  ForEachTornSmallRecord([&](const Bytes8& torn, const std::string& what) {
    MemoryFileStrategy left(torn);
    Storage reopened(left, StorageMode::kReadOnly);
    if (!reopened.IsDamaged()) return;
    ++damaged;
    const bool tailKept = TailStillInFile(previous_, torn);
    if (reopened.RecoverIntactVersion()) {
      EXPECT_FALSE(reopened.IsDamaged()) << what;
      EXPECT_TRUE(versions_.count(Dump(reopened))) << what;
    } else {
      EXPECT_FALSE(tailKept) << what << ": the previous tail is whole, yet nothing was recovered";
      EXPECT_TRUE(reopened.IsDamaged()) << what;
    }
    EXPECT_EQ(left.WriteCount(), 0) << what;
    EXPECT_EQ(left.File(), torn) << what;
  });
  EXPECT_GT(damaged, 0) << "no torn record leaves a damaged file";
}

TEST_P(CrashConsistency, a_failed_commit_keeps_the_changes_for_the_next_commit) {
  for (size_t k = 0; k < writes_.size(); ++k) {
    MemoryFileStrategy file(previous_);
    file.FailWrite(static_cast<int>(k));
    Storage storage(file, GetParam().mode);
    GetParam().edit(storage);
    if (storage.Commit()) continue;  // the failed write came after the switch
    EXPECT_EQ(Dump(storage), nextDump_) << "write " << k << " failed";
    ASSERT_TRUE(storage.Commit()) << "write " << k << " failed";
    EXPECT_EQ(DumpOf(file.File()), nextDump_) << "write " << k << " failed";
  }
}

TEST_P(CrashConsistency, a_failed_flush_leaves_the_old_version) {
  MemoryFileStrategy file(previous_);
  file.FailFlushes();
  {
    Storage storage(file, GetParam().mode);
    GetParam().edit(storage);
    EXPECT_FALSE(storage.Commit());
  }
  EXPECT_EQ(DumpOf(file.Durable()), DumpOf(previous_));
}

INSTANTIATE_TEST_SUITE_P(
    Commits, CrashConsistency,
    testing::Values(Scenario{"read_write_in_place", StorageMode::kReadWrite, WithGaps, ChangeOneValue},
                    Scenario{"read_write_growing", StorageMode::kReadWrite, TwoViews, Grow},
                    Scenario{"read_write_new_datafile", StorageMode::kReadWrite, Empty, CreateViews},
                    Scenario{"extend_small_change", StorageMode::kExtend, WithGaps, ChangeOneValue},
                    Scenario{"extend_growing", StorageMode::kExtend, TwoViews, Grow},
                    Scenario{"extend_new_datafile", StorageMode::kExtend, Empty, CreateViews},
                    Scenario{"in_place_after_broken_growth", StorageMode::kReadWrite, AfterBrokenGrowth,
                             ChangeOneValue},
                    Scenario{"growing_after_two_broken_growths", StorageMode::kReadWrite,
                             AfterTwoBrokenGrowths, Grow},
                    Scenario{"read_write_cutting_the_end", StorageMode::kReadWrite, WithLastViewEmptied, ChangeValueOfA},
                    Scenario{"read_write_appending_in_place", StorageMode::kReadWrite, LargeViews, AppendRows}),
    [](const auto& info) { return info.param.name; });

TEST(CrashConsistencyDryRun, in_place_scenario_really_commits_in_place) {
  const Bytes8 previous = WithGaps();
  EXPECT_LE(Committed(previous, StorageMode::kReadWrite, ChangeOneValue).size(), previous.size());
}

TEST(CrashConsistencyDryRun, cutting_and_appending_scenarios_really_cut_and_append_in_place) {
  const Bytes8 emptied = WithLastViewEmptied();
  EXPECT_LT(Committed(emptied, StorageMode::kReadWrite, ChangeValueOfA).size(), emptied.size());
  const Bytes8 large = LargeViews();
  MemoryFileStrategy file(large);
  Storage storage(file, StorageMode::kReadWrite);
  AppendRows(storage);
  ASSERT_TRUE(storage.Commit());
  // Only the appended bytes, the structure that locates them and the tail records are written.
  EXPECT_LE(file.File().size(), large.size());
  EXPECT_LT(file.BytesWritten(), 300);
}

TEST(CrashConsistencyDryRun, append_commits_of_fresh_opens_stay_in_place) {
  Bytes8 bytes = LargeViews();
  const size_t size = bytes.size();
  for (int commit = 0; commit < 6; ++commit) {
    MemoryFileStrategy file(bytes);
    {
      // Two rows a view: the packed sizes of the texts (4 bits a row) never change a stored byte.
      Storage storage(file, StorageMode::kReadWrite);
      FillNumberedRows(storage.ViewNamed("a"), 2, 7);
      FillNumberedRows(storage.ViewNamed("b"), 2, 8);
      ASSERT_TRUE(storage.Commit());
    }
    // A table of contents placed in the room of a column never makes that column move.
    EXPECT_LT(file.BytesWritten(), 300) << "commit " << commit;
    EXPECT_LE(file.File().size(), size) << "commit " << commit;
    bytes = file.File();
  }
}

}  // namespace
}  // namespace lodex
