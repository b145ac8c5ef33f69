// Recovering the last intact version of a datafile whose latest commit was torn: which tails the
// scan offers, which version a read-only storage brings back, and the repaired copy saved from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format/datafile_layout.h"
#include "engine/db/storage.h"
#include "engine/format/tail_scan.h"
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

// `start` after a commit in `mode` that appends `rows` numbered rows to view "a".
Bytes8 CommitRows(const Bytes8& start, StorageMode mode, int rows, int seed) {
  MemoryFileStrategy file(start);
  Storage storage(file, mode);
  FillNumberedRows(storage.GetAs("a[x:I,text:S]"), rows, seed);
  EXPECT_TRUE(storage.Commit());
  return file.File();
}

// The file with the last byte of its table-of-contents pointer (the file's last record) changed:
// the latest version's tail is torn.
Bytes8 WithTornLastPointer(Bytes8 bytes) {
  bytes.back() ^= 0x5A;
  return bytes;
}

// Two versions: the first commit, then a commit that grows the datafile (its tail at a new end).
struct TwoVersions {
  Bytes8 first;
  Bytes8 second;
};

TwoVersions GrownInMode(StorageMode mode, const Bytes8& prefix = {}) {
  TwoVersions v;
  v.first = CommitRows(prefix, mode, 20, 1);
  v.second = CommitRows(v.first, mode, 400, 2);
  EXPECT_GT(v.second.size(), v.first.size());
  return v;
}

TEST(TailScan, lists_every_tail_the_header_has_not_outgrown_latest_first) {
  const TwoVersions extended = GrownInMode(kExtend);
  MemoryFileStrategy appendOnly(extended.second);
  // The extend mode never rewrites the header: both tails stay trusted.
  EXPECT_EQ(FindTailEnds(appendOnly),
            (std::vector<int32_t>{static_cast<int32_t>(extended.second.size()),
                                  static_cast<int32_t>(extended.first.size())}));

  const TwoVersions rewritten = GrownInMode(kReadWrite);
  MemoryFileStrategy inPlace(rewritten.second);
  // The read-write header names the second end: the first version's bytes may be reused since.
  EXPECT_EQ(FindTailEnds(inPlace),
            (std::vector<int32_t>{static_cast<int32_t>(rewritten.second.size())}));

  MemoryFileStrategy none(Bytes8(100, 0x80));
  EXPECT_TRUE(FindTailEnds(none).empty());
}

TEST(Recovery, a_torn_latest_tail_gives_back_the_previous_version_without_writing) {
  const TwoVersions v = GrownInMode(kExtend);
  const Bytes8 torn = WithTornLastPointer(v.second);
  MemoryFileStrategy file(torn);
  Storage storage(file, kReadOnly);
  ASSERT_TRUE(storage.IsDamaged());
  ASSERT_TRUE(storage.RecoverIntactVersion());
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(Dump(storage), DumpOf(v.first));
  EXPECT_EQ(file.WriteCount(), 0);
  EXPECT_EQ(file.File(), torn);
  EXPECT_FALSE(storage.Commit());
}

TEST(Recovery, the_saved_copy_is_a_repaired_datafile_of_the_previous_version) {
  const TwoVersions v = GrownInMode(kExtend);
  MemoryFileStrategy file(WithTornLastPointer(v.second));
  Storage storage(file, kReadOnly);
  ASSERT_TRUE(storage.RecoverIntactVersion());
  MemoryStream stream;
  ASSERT_TRUE(storage.SaveTo(stream));
  const Bytes8 repaired = stream.bytes;

  MemoryFileStrategy copyFile(repaired);
  Storage copy(copyFile, kReadWrite);
  EXPECT_FALSE(copy.IsDamaged());
  EXPECT_EQ(Dump(copy), DumpOf(v.first));
  // The copy takes commits like any datafile.
  FillNumberedRows(copy.ViewNamed("a"), 1, 9);
  ASSERT_TRUE(copy.Commit());
  EXPECT_EQ(DumpOf(copyFile.File()), Dump(copy));
}

TEST(Recovery, a_datafile_behind_other_bytes_is_recovered_in_place) {
  const Bytes8 prefix(5000, 0x90);
  const TwoVersions v = GrownInMode(kExtend, prefix);
  MemoryFileStrategy file(WithTornLastPointer(v.second));
  Storage storage(file, kReadOnly);
  ASSERT_TRUE(storage.RecoverIntactVersion());
  EXPECT_EQ(file.Base(), 5000);
  EXPECT_EQ(Dump(storage), DumpOf(v.first));
}

TEST(Recovery, an_intact_datafile_keeps_its_current_version) {
  const TwoVersions v = GrownInMode(kReadWrite);
  MemoryFileStrategy file(v.second);
  Storage storage(file, kReadOnly);
  ASSERT_TRUE(storage.RecoverIntactVersion());
  EXPECT_EQ(Dump(storage), DumpOf(v.second));
}

// What recovery refuses, leaving the storage damaged: no version it can trust is left.
struct Refusal {
  const char* name;
  StorageMode openMode;
  Bytes8 (*file)();
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RecoveryRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(RecoveryRefuses, and_the_storage_stays_damaged_or_unchanged) {
  const Bytes8 bytes = GetParam().file();
  MemoryFileStrategy file(bytes);
  Storage storage(file, GetParam().openMode);
  EXPECT_FALSE(storage.RecoverIntactVersion());
  EXPECT_EQ(file.File(), bytes);
  if (GetParam().openMode == kReadOnly) {
    EXPECT_TRUE(storage.IsDamaged());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryRefuses,
    testing::Values(
        // The read-write header names the torn tail's end: the older tail's bytes may be reused.
        Refusal{"read_write_file_whose_header_names_the_torn_tail", kReadOnly,
                [] { return WithTornLastPointer(GrownInMode(kReadWrite).second); }},
        Refusal{"torn_first_version", kReadOnly,
                [] { return WithTornLastPointer(CommitRows({}, kReadWrite, 5, 1)); }},
        Refusal{"storage_open_for_writing", kReadWrite,
                [] { return WithTornLastPointer(GrownInMode(kExtend).second); }}),
    [](const auto& info) { return info.param.name; });

// A first commit of 20 numbered rows on `file`, a storage opened read-write.
void CommitFirstVersion(MemoryFileStrategy& file) {
  Storage storage(file, kReadWrite);
  FillNumberedRows(storage.GetAs("a[x:I,text:S]"), 20, 1);
  static_cast<void>(storage.Commit());
}

// The bytes a whole first commit writes.
int64_t FirstCommitBytes() {
  MemoryFileStrategy whole;
  CommitFirstVersion(whole);
  return whole.BytesWritten();
}

// The file after a first commit that a kill ended once `written` of its bytes had reached the file.
Bytes8 FirstCommitKilledAfter(int64_t written) {
  MemoryFileStrategy killed;
  killed.CrashAfterBytes(written);
  CommitFirstVersion(killed);
  return killed.File();
}

// Files that hold no committed version: nothing is lost, and recovery opens them empty, as a
// read-only open does.
struct NoVersion {
  const char* name;
  Bytes8 (*file)();
};

void PrintTo(const NoVersion& c, std::ostream* out) { *out << c.name; }

class RecoveryOfNoVersion : public testing::TestWithParam<NoVersion> {};

TEST_P(RecoveryOfNoVersion, opens_empty_as_a_read_only_open_does) {
  const Bytes8 bytes = GetParam().file();
  MemoryFileStrategy plainFile(bytes);
  Storage plain(plainFile, kReadOnly);
  ASSERT_FALSE(plain.IsDamaged());
  MemoryFileStrategy file(bytes);
  Storage storage(file, kReadOnly);
  EXPECT_TRUE(storage.RecoverIntactVersion());
  EXPECT_FALSE(storage.IsDamaged());
  EXPECT_EQ(storage.Describe(), "");
  EXPECT_EQ(Dump(storage), Dump(plain));
  EXPECT_EQ(file.File(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryOfNoVersion,
    testing::Values(NoVersion{"empty_file", [] { return Bytes8(); }},
                    NoVersion{"file_without_datafile", [] { return Bytes8(64, 0x41); }},
                    // The skip mark at the new end and the header written, nothing else.
                    NoVersion{"first_commit_killed_after_its_header",
                              [] { return FirstCommitKilledAfter(16); }},
                    // All but the pointer and the final header (8 bytes each).
                    NoVersion{"first_commit_killed_before_its_pointer",
                              [] { return FirstCommitKilledAfter(FirstCommitBytes() - 16); }}),
    [](const auto& info) { return info.param.name; });

// A version whose tail records are well formed but whose table of contents runs into them is not
// taken: the earlier version is.
TEST(Recovery, a_version_whose_table_of_contents_reaches_into_its_tail_is_passed_over) {
  const TwoVersions v = GrownInMode(kExtend);
  Bytes8 bytes = v.second;
  // Enlarge the last version's table of contents length so that it reaches into the tail.
  const size_t pointer = bytes.size() - kRecordSize;
  bytes[pointer + 3] += 8;
  MemoryFileStrategy file(bytes);
  Storage storage(file, kReadOnly);
  ASSERT_TRUE(storage.IsDamaged());
  ASSERT_TRUE(storage.RecoverIntactVersion());
  EXPECT_EQ(Dump(storage), DumpOf(v.first));
}

}  // namespace
}  // namespace lodex
