// Locks between opens of one datafile: every cell of the matrix of readers, read-write writers and
// extend writers, with the first open held by a child process and by this process; an open that
// waits for a holder to go; loads, refreshes and commits that give up within their wait while
// another process is stopped holding the version lock; a reader that opens again and again while an
// extend writer commits; and processes that append and commit in loops, refused and retrying, none
// of whose commits is lost.
#include "engine/io/datafile_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/child_process.h"
#include "tests/engine/lock_matrix.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using namespace std::chrono_literals;
using testing_support::Cell;
using testing_support::Child;
using testing_support::kMatrix;
using testing_support::ModeName;
using testing_support::StoppedHolder;
using testing_support::TempFile;

const Property kWho('I', "who");
const Property kSeq('I', "seq");
const Property kText('S', "text");

// The text of row `seq` of writer `who`: long enough to fill column runs, and checkable.
std::string RowText(int who, int seq) {
  const std::string unit = "w" + std::to_string(who) + "s" + std::to_string(seq) + ";";
  std::string text;
  while (text.size() < 150) text += unit;
  return text;
}

void AppendRow(Storage& storage, int who, int seq) {
  Row row;
  row[kWho].SetInt(who);
  row[kSeq].SetInt(seq);
  row[kText].SetString(RowText(who, seq));
  storage.GetAs("rows[who:I,seq:I,text:S]").AppendRow(row.AsRowRef());
}

// The (who, seq) pairs of the rows; -1 as the count when a row's text is not its own.
std::pair<int, std::multiset<std::pair<int, int>>> ReadRows(Storage& storage) {
  std::multiset<std::pair<int, int>> rows;
  View view = storage.ViewNamed("rows");
  for (int i = 0; i < view.Size(); ++i) {
    const Cursor row = view.RowAt(i).AsCursor();
    const int who = CellRef(row, kWho).GetInt();
    const int seq = CellRef(row, kSeq).GetInt();
    if (CellRef(row, kText).GetString() != RowText(who, seq)) return {-1, {}};
    rows.emplace(who, seq);
  }
  return {static_cast<int>(rows.size()), rows};
}

// A file holding a datafile with one row, so that readers open an existing datafile.
void WriteOneRow(const char* path) {
  Storage storage(path, kReadWrite);
  AppendRow(storage, 0, 0);
  ASSERT_TRUE(storage.Commit());
}

// The newcomer gets the matrix's answer, and an admitted one reads the datafile.
void ExpectNewcomer(const char* path, const Cell& cell) {
  Storage newcomer(path, cell.newcomer);
  EXPECT_EQ(newcomer.OpenResult().failure, cell.expected);
  EXPECT_EQ(newcomer.IsOpen(), cell.expected == OpenFailure::kNone);
  if (cell.expected == OpenFailure::kNone) {
    EXPECT_EQ(ReadRows(newcomer).first, 1);
  }
}

class LockMatrix : public ::testing::TestWithParam<std::tuple<Cell, bool>> {
 protected:
  TempFile file_;
};

TEST_P(LockMatrix, a_second_open_gets_the_matrix_answer) {
  const auto [cell, holderIsChild] = GetParam();
  WriteOneRow(file_.Path());
  if (!holderIsChild) {
    Storage holder(file_.Path(), cell.holder);
    ASSERT_TRUE(holder.OpenResult().Succeeded());
    ExpectNewcomer(file_.Path(), cell);
    return;
  }
  Child holder([&](const Child::Link& link) {
    Storage storage(file_.Path(), cell.holder);
    if (!storage.OpenResult().Succeeded()) return 1;
    link.Signal();
    link.AwaitRelease();
    return 0;
  });
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(holder.AwaitSignal());
  ExpectNewcomer(file_.Path(), cell);
  holder.Release();
  EXPECT_EQ(holder.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCell, LockMatrix, ::testing::Combine(::testing::ValuesIn(kMatrix), ::testing::Bool()),
    [](const auto& info) {
      const Cell& cell = std::get<0>(info.param);
      return std::string(ModeName(cell.holder)) + "_then_" + ModeName(cell.newcomer) +
             (std::get<1>(info.param) ? "_across_processes" : "_in_one_process");
    });

TEST(DatafileLock, a_refused_open_is_admitted_when_the_holder_goes_within_its_wait) {
  TempFile file;
  WriteOneRow(file.Path());
  Child holder([&](const Child::Link& link) {
    Storage storage(file.Path(), kReadWrite);
    link.Signal();
    std::this_thread::sleep_for(100ms);
    return storage.OpenResult().Succeeded() ? 0 : 1;
  });
  ASSERT_TRUE(holder.AwaitSignal());
  EXPECT_EQ(Storage(file.Path(), kReadOnly, 10ms).OpenResult().failure,
            OpenFailure::kInUseByWriter);
  Storage waiting(file.Path(), kReadOnly, 30s);
  EXPECT_TRUE(waiting.OpenResult().Succeeded());
  EXPECT_EQ(ReadRows(waiting).first, 1);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST(DatafileLock, a_refused_open_creates_nothing_and_leaves_the_holder_working) {
  TempFile file;
  Storage holder(file.Path(), kExtend);
  ASSERT_TRUE(holder.OpenResult().Succeeded());
  EXPECT_FALSE(Storage(file.Path(), kReadWrite).IsOpen());
  AppendRow(holder, 1, 1);
  ASSERT_TRUE(holder.Commit());
  EXPECT_EQ(ReadRows(holder).first, 1);
}

// What meets a process stopped while it holds the version lock, in a child process of the test
// so that a wait without end cannot hang it: the child signals when the holder may start, waits
// for the release, then does the one thing, whose failure it returns.
using Meet = OpenFailure (*)(const char* path, std::chrono::milliseconds wait, const Child::Link& link);

OpenFailure OpenReader(const char* path, std::chrono::milliseconds wait, const Child::Link& link) {
  link.Signal();
  link.AwaitRelease();
  Storage reader(path, kReadOnly, wait);
  // A refused open leaves the storage closed.
  if (reader.IsOpen() != reader.OpenResult().Succeeded()) return OpenFailure::kSystem;
  return reader.OpenResult().failure;
}

// A reader open before the writer stopped refreshes (rolls back): refused, it keeps its version.
OpenFailure RefreshReader(const char* path, std::chrono::milliseconds wait, const Child::Link& link) {
  Storage reader(path, kReadOnly, wait);
  link.Signal();
  link.AwaitRelease();
  const bool refreshed = reader.Rollback();
  if (refreshed || ReadRows(reader).first != 1) return OpenFailure::kNone;
  return reader.LastStatus().failure;
}

// An extend writer open before the reader stopped commits: refused, it keeps its change.
OpenFailure CommitWriter(const char* path, std::chrono::milliseconds wait, const Child::Link& link) {
  Storage writer(path, kExtend, wait);
  AppendRow(writer, 1, 1);
  link.Signal();
  link.AwaitRelease();
  if (writer.Commit() || ReadRows(writer).first != 2) return OpenFailure::kNone;
  return writer.LastStatus().failure;
}

struct StoppedCase {
  const char* name;
  const char* holder;  // "extend": stopped in its commit; "reader": stopped in its load
  Meet meet;
  OpenFailure expected;
};

const StoppedCase kStoppedCases[] = {
    {"reader_opens", "extend", OpenReader, OpenFailure::kInUseByWriter},
    {"reader_refreshes", "extend", RefreshReader, OpenFailure::kInUseByWriter},
    {"writer_commits", "reader", CommitWriter, OpenFailure::kInUseByReader},
};

class StoppedHolderTest
    : public ::testing::TestWithParam<std::tuple<StoppedCase, std::chrono::milliseconds>> {};

// Every wait, the version lock's included, ends within the storage's wait (none for 0) with the
// file in use; the file keeps the version before the stopped commit.
TEST_P(StoppedHolderTest, gives_up_within_its_wait_with_the_file_in_use) {
  const auto [c, wait] = GetParam();
  TempFile file;
  WriteOneRow(file.Path());
  Child meeting([&, c = c, wait = wait](const Child::Link& link) {
    ::alarm(20);
    const auto start = std::chrono::steady_clock::now();
    const OpenFailure failure = c.meet(file.Path(), wait, link);
    // A generous bound: the machine is shared, but a wait without end never returns.
    if (std::chrono::steady_clock::now() - start > 10s) return 100;
    return static_cast<int>(failure);
  });
  ASSERT_TRUE(meeting.AwaitSignal());
  StoppedHolder holder(file.Path(), c.holder);
  ASSERT_TRUE(holder.Held());
  meeting.Release();
  EXPECT_EQ(meeting.Wait(), static_cast<int>(c.expected));
  holder.Kill();
  Storage after(file.Path(), kReadOnly);
  EXPECT_FALSE(after.IsDamaged());
  EXPECT_EQ(ReadRows(after).first, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, StoppedHolderTest,
    ::testing::Combine(::testing::ValuesIn(kStoppedCases), ::testing::Values(0ms, 100ms)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_waiting_" +
             std::to_string(std::get<1>(info.param).count()) + "ms";
    });

// The reader opens and reads the datafile again and again while a child appends a row per commit:
// every open succeeds, reads intact rows and never fewer than the one before.
TEST(DatafileLock, a_reader_opening_while_an_extend_writer_commits_sees_whole_versions) {
  TempFile file;
  WriteOneRow(file.Path());
  constexpr int kCommits = 80;
  Child writer([&](const Child::Link& link) {
    // Each commit waits for the reader's loads to end.
    Storage storage(file.Path(), kExtend, 30s);
    link.Signal();
    for (int seq = 1; seq <= kCommits; ++seq) {
      AppendRow(storage, 1, seq);
      if (!storage.Commit()) return 1;
    }
    link.Signal();
    return 0;
  });
  ASSERT_TRUE(writer.AwaitSignal());
  int seen = 1;
  int reads = 0;
  for (bool writing = true; writing; ++reads) {
    writing = !writer.HasSignalled();
    // The open waits for a commit in progress to end.
    Storage reader(file.Path(), kReadOnly, 30s);
    ASSERT_TRUE(reader.OpenResult().Succeeded());
    ASSERT_FALSE(reader.IsDamaged());
    const int rows = ReadRows(reader).first;
    ASSERT_GE(rows, seen) << "after " << reads << " reads";
    seen = rows;
  }
  EXPECT_EQ(writer.Wait(), 0);
  Storage last(file.Path(), kReadOnly);
  EXPECT_EQ(ReadRows(last).first, kCommits + 1);
}

// Writers in both modes append and commit one row per open, retrying when refused, while a reader
// does the same with reads. A gate process holds the file until every writer has been refused once.
// (A process forked while this one held the file would share its open, and its lock, for life.)
TEST(DatafileLock, writers_in_loops_lose_no_commit_and_damage_no_row) {
  TempFile file;
  constexpr int kWriters = 4;
  constexpr int kCommitsEach = 12;
  Child gate([&](const Child::Link& link) {
    Storage storage(file.Path(), kReadWrite);
    if (!storage.OpenResult().Succeeded()) return 1;
    link.Signal();
    link.AwaitRelease();
    return 0;
  });
  ASSERT_TRUE(gate.AwaitSignal());
  std::vector<std::unique_ptr<Child>> writers;
  for (int who = 1; who <= kWriters; ++who) {
    const StorageMode mode = who % 2 == 0 ? kReadWrite : kExtend;
    writers.push_back(std::make_unique<Child>([&, who, mode](const Child::Link& link) {
      bool refused = false;
      for (int seq = 0; seq < kCommitsEach;) {
        Storage storage(file.Path(), mode);
        if (!storage.OpenResult().Succeeded()) {
          if (storage.OpenResult().failure == OpenFailure::kSystem) return 2;
          if (!std::exchange(refused, true)) link.Signal();
          std::this_thread::sleep_for(1ms);
          continue;
        }
        AppendRow(storage, who, seq);
        // Without a wait, an extend commit that meets the reader loading is refused: it tries again.
        while (!storage.Commit()) {
          if (storage.LastStatus().failure != OpenFailure::kInUseByReader) return 1;
          std::this_thread::sleep_for(1ms);
        }
        ++seq;
      }
      return refused ? 0 : 3;
    }));
  }
  for (auto& writer : writers) ASSERT_TRUE(writer->AwaitSignal());
  gate.Release();
  EXPECT_EQ(gate.Wait(), 0);
  Child reader([&](const Child::Link&) {
    for (int reads = 0; reads < 30;) {
      Storage storage(file.Path(), kReadOnly);
      if (storage.OpenResult().failure == OpenFailure::kInUseByWriter) continue;
      if (!storage.OpenResult().Succeeded() || storage.IsDamaged()) return 1;
      if (ReadRows(storage).first < 0) return 2;
      ++reads;
    }
    return 0;
  });
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);
  EXPECT_EQ(reader.Wait(), 0);

  Storage result(file.Path(), kReadOnly);
  ASSERT_FALSE(result.IsDamaged());
  const auto [count, rows] = ReadRows(result);
  EXPECT_EQ(count, kWriters * kCommitsEach);
  for (int who = 1; who <= kWriters; ++who) {
    for (int seq = 0; seq < kCommitsEach; ++seq) {
      EXPECT_EQ(rows.count({who, seq}), 1u) << "writer " << who << ", commit " << seq;
    }
  }
}

}  // namespace
}  // namespace lodex
