// The engine suites that need POSIX facilities, reported as skipped in the Windows build with the
// reason; on Linux they run (kill_test.cc, datafile_lock_test.cc, full_disk_test.cc,
// resource_limits_test.cc, truncated_file_test.cc).
#include <gtest/gtest.h>

namespace lodex {
namespace {

TEST(KilledCommits, skipped_on_windows) {
  GTEST_SKIP() << "kill_test.cc forks a committing child and kills it with SIGKILL: POSIX only";
}

TEST(DatafileLock, skipped_on_windows) {
  GTEST_SKIP() << "datafile_lock_test.cc holds locks in forked children and waits with poll: POSIX "
                  "only (lock_process_test.cc runs the lock matrix with a holder program, and the "
                  "script tests of two processes sharing a datafile run on Windows)";
}

TEST(FullDisk, skipped_on_windows) {
  GTEST_SKIP() << "full_disk_test.cc mounts a small tmpfs to run out of space: Linux only";
}

TEST(ResourceLimits, skipped_on_windows) {
  GTEST_SKIP() << "resource_limits_test.cc makes sparse files with ftruncate and reads the peak "
                  "memory from getrusage: POSIX only";
}

TEST(TruncatedFile, skipped_on_windows) {
  GTEST_SKIP() << "truncated_file_test.cc cuts a mapped datafile short under a forked child: "
                  "Windows refuses to shorten a file while it is mapped";
}

}  // namespace
}  // namespace lodex
