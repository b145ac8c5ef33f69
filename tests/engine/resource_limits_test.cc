// The engine at its limits: a property registry with no id left, a datafile whose next commit would
// pass the format's 2 GiB, a file size limit, a 100 MB cell and a view of 10 million rows. Each test reports the
// process's peak memory so far (ru_maxrss) in its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/util/property.h"
#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/numbered_rows.h"
#include "tests/engine/temp_file.h"
#include "tests/engine/unlocked_reader.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::FillNumberedRows;
using testing_support::TempFile;

void ReportPeakMemory(const char* what) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory after %s: %ld MiB\n", what, usage.ru_maxrss / 1024);
}

// ---- The property registry with every id taken ----

// Live properties holding every id the registry has left. Their first bytes vary, so that the
// registry's scan compares few names in full.
std::vector<Property> TakeEveryId() {
  std::vector<Property> held;
  for (int i = 0;; ++i) {
    Property name('I', std::string(1, static_cast<char>(0x30 + i % 200)) + "held" + std::to_string(i));
    if (name.Id() == PropertyRegistry::kNoId) return held;
    held.push_back(name);
  }
}

void WriteDatafile(const char* path) {
  Storage storage(path, kReadWrite);
  FillNumberedRows(storage.GetAs("early[x:I,text:S,sub[inner:I]]"), 3, 1);
  ASSERT_TRUE(storage.Commit());
}

TEST(RegistryLimit, new_names_are_refused_while_known_names_keep_working) {
  Storage storage;
  FillNumberedRows(storage.GetAs("known[x:I,text:S]"), 2, 1);
  std::vector<Property> held = TakeEveryId();
  ASSERT_GT(held.size(), 30000u);
  const std::string description = storage.Describe();

  EXPECT_EQ(storage.GetAs("known[x:I,text:S,fresh_name:I]").PropertyCount(), 0);
  EXPECT_EQ(storage.GetAs("fresh_view[x:I]").PropertyCount(), 0);
  EXPECT_EQ(storage.Describe(), description) << "a refused structure changes nothing";
  Row row;
  EXPECT_FALSE(row[Property('I', "another_fresh_name")].SetInt(3));
  EXPECT_EQ(row.AsRowRef().GetSequence()->HandlerCount(), 0);

  View known = storage.ViewNamed("known");
  FillNumberedRows(known, 1, 5);
  EXPECT_EQ(known.Size(), 3);
  held.clear();
  EXPECT_EQ(storage.GetAs("fresh_view[x:I]").PropertyCount(), 1) << "freed ids take new names again";
}

TEST(RegistryLimit, a_datafile_whose_names_find_no_id_opens_damaged_and_untouched) {
  TempFile file;
  WriteDatafile(file.Path());
  const std::vector<uint8_t> bytes = file.Read();
  {
    std::vector<Property> held = TakeEveryId();
    Storage storage(file.Path(), kReadWrite);
    EXPECT_TRUE(storage.IsDamaged());
    EXPECT_EQ(storage.ViewNamed("early").Size(), 0);
  }
  EXPECT_EQ(file.Read(), bytes);
  Storage storage(file.Path(), kReadOnly);
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(storage.ViewNamed("early").Size(), 3);
}

// ---- A datafile at the 2 GiB limit ----

constexpr int64_t kLargestEnd = INT32_MAX;  // a datafile is at most 2^31 - 1 bytes long

void PutBigEndian(uint8_t* at, uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

// Rewrites the small datafile at `path` so that it ends at `end`: its bytes up to the tail stay,
// a hole (a sparse file) follows, and the tail moves to end - 16 with the header's length to
// match. Every version a commit could have left looks like that: the columns in front, free or
// used space up to the tail.
bool StretchDatafile(const char* path, int64_t end) {
  std::vector<uint8_t> bytes;
  {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
  }
  const size_t oldEnd = bytes.size();
  std::array<uint8_t, 16> tail{};
  std::copy(bytes.end() - 16, bytes.end(), tail.begin());
  bytes.resize(oldEnd - 16);
  PutBigEndian(bytes.data() + 4, static_cast<uint32_t>(end));
  PutBigEndian(tail.data() + 4, static_cast<uint32_t>(end - 16));
  const int fd = ::open(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  const bool written =
      ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
      ::pwrite(fd, tail.data(), tail.size(), end - 16) == static_cast<ssize_t>(tail.size());
  return ::close(fd) == 0 && written;
}

int64_t FileSize(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  const int64_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

struct LimitCase {
  const char* name;
  StorageMode mode;
  int64_t room;       // bytes between the stretched datafile's end and the limit
  int blobBytes;      // the size of the value the commit adds
  bool fits;
};

class NearTheLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(NearTheLimit, a_commit_that_would_pass_2_GiB_is_refused_and_changes_nothing) {
  const LimitCase& c = GetParam();
  TempFile file;
  WriteDatafile(file.Path());
  const int64_t end = kLargestEnd - c.room;
  if (!StretchDatafile(file.Path(), end)) GTEST_SKIP() << "no sparse file of 2 GiB here";
  Storage storage(file.Path(), c.mode);
  ASSERT_FALSE(storage.IsDamaged());
  const std::string previous = Dump(storage);
  Row row;
  row[Property('B', "blob")].SetBytes(Bytes(std::string(static_cast<size_t>(c.blobBytes), 'b').data(), c.blobBytes, true));
  storage.GetAs("more[blob:B]").AppendRow(row.AsRowRef());
  const std::string changed = Dump(storage);

  EXPECT_EQ(storage.Commit(), c.fits);
  EXPECT_EQ(Dump(storage), changed) << "the changes stay in memory";
  const std::string expected = c.fits ? changed : previous;
  EXPECT_EQ(Dump(*testing_support::OpenUnlocked(file.Path())), expected);
  if (c.fits) return;
  EXPECT_EQ(FileSize(file.Path()), end) << "a refused commit writes nothing";
  EXPECT_TRUE(storage.Rollback());
  EXPECT_EQ(Dump(storage), previous);
  ReportPeakMemory(c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearTheLimit,
    testing::Values(
        // Extend mode appends behind the old end, so the limit decides.
        LimitCase{"extend_far_below_the_limit", kExtend, 1 << 20, 1000, true},
        LimitCase{"extend_past_the_limit", kExtend, 1000, 2000, false},
        // Read-write mode fills the free space in front of the tail first.
        LimitCase{"read_write_in_free_space", kReadWrite, 100, 2000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Commits of one small row into datafiles ending ever closer to the limit: every one either
// fits, ending the file at the limit at most, or is refused and leaves the file as it was; and
// once one is refused, so are those with less room.
TEST(NearTheLimitSweep, every_commit_fits_below_the_limit_or_is_refused) {
  TempFile file;
  int64_t smallestRoomThatFits = -1;
  for (int64_t room = 160; room >= 0; room -= 4) {
    std::filesystem::remove(file.Path());
    WriteDatafile(file.Path());
    const int64_t end = kLargestEnd - room;
    if (!StretchDatafile(file.Path(), end)) GTEST_SKIP() << "no sparse file of 2 GiB here";
    Storage storage(file.Path(), kExtend);
    FillNumberedRows(storage.ViewNamed("early"), 1, 7);
    const bool fits = storage.Commit();
    const int64_t size = FileSize(file.Path());
    if (fits) {
      EXPECT_EQ(smallestRoomThatFits, -1) << "room " << room << " fits after a smaller room did not";
      EXPECT_LE(size, kLargestEnd);
    } else {
      EXPECT_EQ(size, end) << "room " << room;
      if (smallestRoomThatFits == -1) smallestRoomThatFits = room + 4;
    }
  }
  EXPECT_GT(smallestRoomThatFits, 16) << "the sweep reaches rooms too small for any commit";
  EXPECT_LE(smallestRoomThatFits, 160) << "the sweep starts with a room that fits";
}

// ---- A file size limit ----

// Lowers the process's file size limit for one scope, with the signal that would end the process
// at the limit ignored: writes past the limit fail as on a full disk.
class LoweredFileSizeLimit {
 public:
  explicit LoweredFileSizeLimit(rlim_t bytes) : previousSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  LoweredFileSizeLimit(const LoweredFileSizeLimit&) = delete;
  LoweredFileSizeLimit& operator=(const LoweredFileSizeLimit&) = delete;
  ~LoweredFileSizeLimit() {
    if (applied_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  bool Applied() const { return applied_; }

 private:
  void (*previousSignal_)(int);
  rlimit saved_{};
  bool applied_ = false;
};

// The failed write stays in the file's stream no more: a commit that fits goes through.
TEST(FileSizeLimit, a_commit_past_the_limit_fails_and_a_later_one_that_fits_succeeds) {
  TempFile file;
  const Property blob('B', "blob");
  const std::string big(100000, 'x');
  const std::string small = "small";
  {
    Storage storage(file.Path(), kReadWrite);
    View v = storage.GetAs("v[blob:B]");
    v.SetSize(1);
    ASSERT_TRUE(CellRef(v.RowAt(0).AsCursor(), blob).SetBytes(Bytes(big.data(), 100000, true)));
    const LoweredFileSizeLimit limit(32768);
    ASSERT_TRUE(limit.Applied());
    EXPECT_FALSE(storage.Commit());
    EXPECT_EQ(CellRef(v.RowAt(0).AsCursor(), blob).GetBytes().Size(), 100000) << "kept in memory";
    ASSERT_TRUE(CellRef(v.RowAt(0).AsCursor(), blob).SetBytes(Bytes(small.data(), 5, true)));
    EXPECT_TRUE(storage.Commit());
  }
  Storage reopened(file.Path(), kReadOnly);
  const Bytes stored = CellRef(reopened.ViewNamed("v").RowAt(0).AsCursor(), blob).GetBytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.Contents()), stored.Size()), small);
}

// ---- Big values and many rows ----

TEST(BigData, a_100_MB_cell_is_committed_reopened_and_read_back) {
  constexpr int kBytes = 100 << 20;
  TempFile file;
  std::string value(kBytes, '\0');
  for (size_t i = 0; i < value.size(); i += 4096) value[i] = static_cast<char>(i / 4096);
  {
    Storage storage(file.Path(), kReadWrite);
    Row row;
    row[Property('B', "blob")].SetBytes(Bytes(value.data(), kBytes, false));
    storage.GetAs("v[blob:B]").AppendRow(row.AsRowRef());
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file.Path(), kReadOnly);
  const Bytes read = CellRef(storage.ViewNamed("v").RowAt(0).AsCursor(), Property('B', "blob")).GetBytes();
  ASSERT_EQ(read.Size(), kBytes);
  EXPECT_EQ(std::memcmp(read.Contents(), value.data(), value.size()), 0);
  ReportPeakMemory("a 100 MB cell");
}

TEST(BigData, a_view_of_10_million_rows_is_filled_committed_and_reopened) {
  constexpr int kRows = 10'000'000;
  TempFile file;
  const Property n('I', "n");
  {
    Storage storage(file.Path(), kReadWrite);
    View view = storage.GetAs("v[n:I]");
    ASSERT_TRUE(view.SetSize(kRows));
    for (int i = 0; i < kRows; i += 9973) CellRef(view.RowAt(i).AsCursor(), n).SetInt(i);
    ASSERT_TRUE(storage.Commit());
  }
  Storage storage(file.Path(), kReadOnly);
  View view = storage.ViewNamed("v");
  ASSERT_EQ(view.Size(), kRows);
  // Every written row and the row behind it: reading all ten million is slow under sanitizers.
  for (int i = 0; i + 1 < kRows; i += 9973) {
    ASSERT_EQ(CellRef(view.RowAt(i).AsCursor(), n).GetInt(), i);
    ASSERT_EQ(CellRef(view.RowAt(i + 1).AsCursor(), n).GetInt(), 0);
  }
  EXPECT_EQ(CellRef(view.RowAt(kRows - 1).AsCursor(), n).GetInt(), 0);
  ReportPeakMemory("a view of 10 million rows");
}

}  // namespace
}  // namespace lodex
