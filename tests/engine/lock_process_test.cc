// Locks between opens of one datafile held by separate programs: every cell of the lock matrix with
// the first open held by lock_holder, a helper executable started as a child process, and an open
// that waits for such a holder to go. The child is spawned, not forked, so these run on Windows
// as well, where the locks are LockFileEx's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/helper_process.h"
#include "tests/engine/lock_matrix.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using namespace std::chrono_literals;
using testing_support::Cell;
using testing_support::HelperProcess;
using testing_support::kMatrix;
using testing_support::ModeName;
using testing_support::SiblingExecutable;
using testing_support::TempFile;

const Property kN('I', "n");

// A datafile whose view `rows` holds one row, so that readers open an existing datafile.
void WriteOneRow(const char* path) {
  Storage storage(path, kReadWrite);
  Row row;
  row[kN].SetInt(7);
  storage.GetAs("rows[n:I]").AppendRow(row.AsRowRef());
  ASSERT_TRUE(storage.Commit());
}

// lock_holder, started on `path` in `mode`.
HelperProcess StartHolder(const char* path, StorageMode mode) {
  return HelperProcess(SiblingExecutable("lock_holder"), {path, ModeName(mode)});
}

class HeldByAnotherProgram : public ::testing::TestWithParam<Cell> {
 protected:
  TempFile file_;
};

TEST_P(HeldByAnotherProgram, a_second_open_gets_the_matrix_answer) {
  const Cell& cell = GetParam();
  WriteOneRow(file_.Path());
  HelperProcess holder = StartHolder(file_.Path(), cell.holder);
  ASSERT_TRUE(holder.Started());
  ASSERT_EQ(holder.ReadLine(), "held");
  {
    Storage newcomer(file_.Path(), cell.newcomer);
    EXPECT_EQ(newcomer.OpenResult().failure, cell.expected);
    EXPECT_EQ(newcomer.IsOpen(), cell.expected == OpenFailure::kNone);
    if (newcomer.IsOpen()) {
      EXPECT_EQ(newcomer.ViewNamed("rows").Size(), 1);
    }
  }
  holder.Release();
  EXPECT_EQ(holder.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryCell, HeldByAnotherProgram, ::testing::ValuesIn(kMatrix),
                         [](const auto& info) {
                           return std::string(ModeName(info.param.holder)) + "_then_" +
                                  ModeName(info.param.newcomer);
                         });

// The lock goes with the program: an open refused while the holder runs waits, once the holder is
// released, until the holder's end frees the file, and is admitted then.
TEST(HeldByAnotherProgram, a_waiting_open_is_admitted_when_the_holder_ends) {
  TempFile file;
  WriteOneRow(file.Path());
  HelperProcess holder = StartHolder(file.Path(), kReadWrite);
  ASSERT_TRUE(holder.Started());
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_EQ(Storage(file.Path(), kReadOnly, 10ms).OpenResult().failure,
            OpenFailure::kInUseByWriter);
  holder.Release();
  Storage waiting(file.Path(), kReadWrite, 30s);
  ASSERT_TRUE(waiting.OpenResult().Succeeded());
  EXPECT_EQ(waiting.ViewNamed("rows").Size(), 1);
  EXPECT_EQ(holder.Wait(), 0);
}

// A holder refused by the test's own open says so, and its refusal leaves the test's open intact.
TEST(HeldByAnotherProgram, a_program_refused_by_this_process_reports_the_writer) {
  TempFile file;
  WriteOneRow(file.Path());
  Storage writer(file.Path(), kReadWrite);
  ASSERT_TRUE(writer.OpenResult().Succeeded());
  HelperProcess refused = StartHolder(file.Path(), kReadOnly);
  ASSERT_TRUE(refused.Started());
  EXPECT_EQ(refused.ReadLine(),
            "refused " + std::to_string(static_cast<int>(OpenFailure::kInUseByWriter)));
  refused.Release();
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_TRUE(writer.Commit());
}

}  // namespace
}  // namespace lodex
