/*
 * Checks FileStrategy, which opens a regular file, maps all of it into memory and reads and writes
 * it through a stream at positions counted from a movable base. Opening covers read-only versus
 * read-write, creation and permissions, the reported failure reason and the refusal of directories
 * and devices. A Flush either keeps the current map or rebuilds it to the file's new size, and
 * failed writes and size queries raise a failure count. A strategy built from a stream opened
 * elsewhere maps that stream but leaves it open.
 */
#include "engine/io/file_strategy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using testing_support::TempFile;

// uint8_t wraps, so byte i holds i % 256; for example byte 5000 holds 136, which lets any offset
// be checked by its value.
std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

class FileStrategyTest : public ::testing::Test {
 protected:
  TempFile file_;
  FileStrategy strategy_;
};

// A read-only open must not create the file as a side effect.
TEST_F(FileStrategyTest, opening_a_missing_file_read_only_fails_and_creates_nothing) {
  EXPECT_FALSE(strategy_.Open(file_.Path(), StorageMode::kReadOnly));
  EXPECT_FALSE(strategy_.IsOpen());
  EXPECT_FALSE(file_.Exists());
}

TEST_F(FileStrategyTest, opening_a_missing_file_read_write_creates_it_empty) {
  // The return value tells whether a file already existed, not whether the open worked; IsOpen()
  // shows that it did.
  EXPECT_FALSE(strategy_.Open(file_.Path(), StorageMode::kReadWrite));  // false: nothing existed
  EXPECT_TRUE(strategy_.IsOpen());
  EXPECT_TRUE(file_.Exists());
  EXPECT_EQ(strategy_.Size(), 0);
  // An empty file gets no map, so MapStart() is null rather than pointing at zero bytes.
  EXPECT_EQ(strategy_.MapStart(), nullptr);  // an empty file gets no map
  EXPECT_EQ(strategy_.Failures(), 0);
}

// A new datafile gets the permissions Tcl's `open` gives a new file: 0666 less the umask.
class NewFilePermissions : public testing::TestWithParam<std::tuple<mode_t, unsigned>> {
 protected:
  // Restores the mask saved at construction, so later tests see the process's original umask.
  void TearDown() override { ::umask(saved_); }
  // umask sets 022 and returns the previous mask, which is kept here for TearDown.
  mode_t saved_ = ::umask(022);
};

TEST_P(NewFilePermissions, follow_the_umask_as_tcl_open_does) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows keeps no permission bits, only a read-only attribute: a new file is "
                  "writable whatever the umask";
#endif
  // Expected bits are 0666 with the mask cleared, for example 0666 & ~022 = 0644.
  const auto [mask, expected] = GetParam();
  ::umask(mask);
  TempFile file;
  FileStrategy strategy;
  // OpenLocked takes a third argument, passed empty here, and returns a status instead of a bool.
  EXPECT_TRUE(strategy.OpenLocked(file.Path(), StorageMode::kReadWrite, {}).Succeeded());
  EXPECT_EQ(file.Permissions(), expected);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFilePermissions,
                         testing::Values(std::make_tuple(mode_t{022}, 0644u),
                                         std::make_tuple(mode_t{077}, 0600u),
                                         std::make_tuple(mode_t{002}, 0664u),
                                         std::make_tuple(mode_t{0}, 0666u)));

// A failed open keeps the system's reason, and the strategy stays closed.
constexpr StorageMode kRead = StorageMode::kReadOnly;
constexpr StorageMode kWrite = StorageMode::kReadWrite;

// A path starting with '/' is used as it is; any other is joined to the temporary file's folder.
struct OpenFailureCase {
  const char* name;
  const char* path;  // relative to a fresh folder
  StorageMode mode;
  OpenFailure failure;
  // systemError is the errno the open reports, and 0 where the refusal is not a system error.
  int systemError;
};

class FailedOpen : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(FailedOpen, says_why) {
  const OpenFailureCase& c = GetParam();
  TempFile file;
  const std::string folder = std::filesystem::path(file.Path()).parent_path().string();
  const std::string path = c.path[0] == '/' ? c.path : folder + "/" + c.path;
  FileStrategy strategy;
  const OpenStatus status = strategy.OpenLocked(path.c_str(), c.mode, {});
  EXPECT_EQ(status.failure, c.failure);
  EXPECT_EQ(status.systemError, c.systemError);
  EXPECT_FALSE(strategy.IsOpen());
  // No case may leave anything named "missing" behind, including the read-write open into a
  // missing folder.
  EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
}

// Opening a directory fails with EISDIR in either mode, while a device opens at the system level
// but is refused as kNotRegularFile.
INSTANTIATE_TEST_SUITE_P(
    Reasons, FailedOpen,
    testing::Values(
        OpenFailureCase{"missing_folder", "missing/x.dat", kWrite, OpenFailure::kSystem, ENOENT},
        OpenFailureCase{"missing_file_read_only", "missing", kRead, OpenFailure::kSystem, ENOENT},
        OpenFailureCase{"directory_read_only", ".", kRead, OpenFailure::kSystem, EISDIR},
        OpenFailureCase{"directory_read_write", ".", kWrite, OpenFailure::kSystem, EISDIR},
        OpenFailureCase{"device", "/dev/null", kWrite, OpenFailure::kNotRegularFile, 0}),
    [](const auto& info) { return info.param.name; });

// The map and the stream must agree: ReadAt(5000) returns the byte 5000 % 256.
TEST_F(FileStrategyTest, an_existing_file_is_mapped_whole_and_read_through_the_stream) {
  file_.Write(Pattern(10000));
  ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadOnly));
  EXPECT_EQ(strategy_.Size(), 10000);
  ASSERT_NE(strategy_.MapStart(), nullptr);
  EXPECT_EQ(strategy_.MapLength(), 10000);
  EXPECT_EQ(std::memcmp(strategy_.MapStart(), Pattern(10000).data(), 10000), 0);
  uint8_t buffer[16] = {};
  EXPECT_EQ(strategy_.ReadAt(5000, buffer, 16), 16);
  EXPECT_EQ(buffer[0], static_cast<uint8_t>(5000 % 256));
}

// ReleaseMapPages keeps the same address, and the map still reads the file's contents afterwards.
TEST_F(FileStrategyTest, a_map_whose_pages_were_released_stays_and_reads_the_file_again) {
  file_.Write(Pattern(10000));
  ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadWrite));
  const uint8_t* start = strategy_.MapStart();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(std::memcmp(start, Pattern(10000).data(), 10000), 0);
  strategy_.ReleaseMapPages();
  EXPECT_EQ(strategy_.MapStart(), start);
  EXPECT_EQ(std::memcmp(start, Pattern(10000).data(), 10000), 0);
  // Bytes written since through the stream are what the released pages read.
  const std::vector<uint8_t> changed(4096, 0x5A);
  // The flush puts the new bytes into the file, so after the next release the map reads 0x5A at
  // 4096..8191 while the first page still holds the pattern.
  strategy_.WriteAt(4096, changed.data(), 4096);
  strategy_.Flush(MapAfterFlush::kKeep);
  strategy_.ReleaseMapPages();
  EXPECT_EQ(std::memcmp(strategy_.MapStart() + 4096, changed.data(), 4096), 0);
  EXPECT_EQ(std::memcmp(strategy_.MapStart(), Pattern(4096).data(), 4096), 0);
}

// Reads are clipped to the file: 96 + 16 runs past 100, so 4 bytes; at or past the end gives 0; a
// negative position gives -1.
TEST_F(FileStrategyTest, reads_past_the_end_return_what_is_there) {
  file_.Write(Pattern(100));
  ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadOnly));
  uint8_t buffer[16] = {};
  EXPECT_EQ(strategy_.ReadAt(96, buffer, 16), 4);
  EXPECT_EQ(strategy_.ReadAt(100, buffer, 16), 0);
  EXPECT_EQ(strategy_.ReadAt(5000, buffer, 16), 0);
  EXPECT_EQ(strategy_.ReadAt(-200, buffer, 16), -1);
  EXPECT_EQ(strategy_.Failures(), 0);  // failed reads of a file are not counted
}

// With base 40, position 2 is file byte 42, whose pattern value is 42, and position 0 writes file
// byte 40.
TEST_F(FileStrategyTest, positions_are_relative_to_the_base) {
  file_.Write(Pattern(100));
  ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadWrite));
  strategy_.SetBase(40);
  uint8_t byte = 0;
  ASSERT_EQ(strategy_.ReadAt(2, &byte, 1), 1);
  EXPECT_EQ(byte, 42);
  const uint8_t value = 0xEE;
  strategy_.WriteAt(0, &value, 1);
  strategy_.Flush(MapAfterFlush::kKeep);
  EXPECT_EQ(file_.Read()[40], 0xEE);
}

// kKeep leaves the map at its old 100 bytes even though the file has grown; only kRebuild maps all
// 5100.
TEST_F(FileStrategyTest, a_flush_at_the_end_of_a_commit_remaps_the_grown_file) {
  file_.Write(Pattern(100));
  ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadWrite));
  const std::vector<uint8_t> more(5000, 0xAB);
  strategy_.WriteAt(100, more.data(), 5000);
  strategy_.Flush(MapAfterFlush::kKeep);  // a flush inside a commit keeps the old map
  EXPECT_EQ(strategy_.MapLength(), 100);
  strategy_.Flush(MapAfterFlush::kRebuild);
  EXPECT_EQ(strategy_.Failures(), 0);
  EXPECT_EQ(strategy_.Size(), 5100);
  ASSERT_EQ(strategy_.MapLength(), 5100);
  EXPECT_EQ(strategy_.MapStart()[5099], 0xAB);
  EXPECT_EQ(file_.Read().size(), 5100u);
}

// The write's source is the strategy's own map, so it must still read correctly while the file
// grows; the result is 9000 + 4096 = 13096 bytes, with the first 4096 repeated at the end.
TEST_F(FileStrategyTest, a_write_may_take_its_bytes_from_the_files_own_map) {
  file_.Write(Pattern(9000));
  ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadWrite));
  strategy_.WriteAt(9000, strategy_.MapStart(), 4096);
  strategy_.Flush(MapAfterFlush::kRebuild);
  EXPECT_EQ(strategy_.Failures(), 0);
  const std::vector<uint8_t> contents = file_.Read();
  ASSERT_EQ(contents.size(), 9000u + 4096u);
  EXPECT_TRUE(std::equal(contents.begin(), contents.begin() + 4096, contents.begin() + 9000));
}

// The failed write is counted, either at the write or at the flush, and the file's bytes stay the
// pattern.
TEST_F(FileStrategyTest, writing_a_read_only_file_counts_a_failure) {
  file_.Write(Pattern(10));
  ASSERT_TRUE(strategy_.Open(file_.Path(), StorageMode::kReadOnly));
  const uint8_t value = 1;
  strategy_.WriteAt(0, &value, 1);
  strategy_.Flush(MapAfterFlush::kKeep);
  EXPECT_NE(strategy_.Failures(), 0);
  EXPECT_EQ(file_.Read(), Pattern(10));
}

// Only regular files hold datafiles: a directory or a device is refused in every mode, and the
// read-write open creates nothing in its place.
class NonRegularFile : public testing::TestWithParam<std::tuple<const char*, StorageMode>> {};

// Refusing a non-regular path counts no failure and leaves the strategy closed.
TEST_P(NonRegularFile, is_refused_and_leaves_the_strategy_closed) {
  const auto [path, mode] = GetParam();
  FileStrategy strategy;
  EXPECT_FALSE(strategy.Open(path, mode));
  EXPECT_FALSE(strategy.IsOpen());
  EXPECT_EQ(strategy.Failures(), 0);
}

INSTANTIATE_TEST_SUITE_P(DirectoriesAndDevices, NonRegularFile,
                         testing::Combine(testing::Values("/tmp", ".", "/dev/null"),
                                          testing::Values(StorageMode::kReadOnly,
                                                          StorageMode::kReadWrite)));

// On a closed strategy, Size() and WriteAt() each count one failure, giving 2, while a failed read
// returns -1 without being counted.
TEST_F(FileStrategyTest, a_closed_strategy_fails_size_queries_and_writes) {
  const uint8_t value = 1;
  EXPECT_EQ(strategy_.Size(), -1);
  strategy_.WriteAt(0, &value, 1);
  EXPECT_EQ(strategy_.Failures(), 2);
  uint8_t byte = 0;
  EXPECT_EQ(strategy_.ReadAt(0, &byte, 1), -1);
}

TEST_F(FileStrategyTest, a_stream_opened_elsewhere_is_mapped_and_left_open) {
  file_.Write(Pattern(300));
  std::FILE* stream = std::fopen(file_.Path(), "rb");
  ASSERT_NE(stream, nullptr);
  {
    // Built from a stream it does not own, the strategy maps all 300 bytes but does not close the
    // stream when it is destroyed.
    FileStrategy borrowed(stream);
    EXPECT_TRUE(borrowed.IsOpen());
    EXPECT_EQ(borrowed.MapLength(), 300);
  }
  // The read returns 0, the pattern's first byte, because the stream is still at its start.
  EXPECT_EQ(std::fgetc(stream), 0);  // still open after the strategy is gone
  EXPECT_EQ(std::fclose(stream), 0);
}

}  // namespace
}  // namespace lodex
