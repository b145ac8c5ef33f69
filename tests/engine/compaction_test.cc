// Compacting a datafile: the file is rewritten as compactly as a save writes it, in a new file that
// takes the old one's place, and nothing any open of the file committed is lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "engine/port/os_file.h"
#include "tests/engine/helper_process.h"
#include "tests/engine/memory_stream.h"
#include "tests/engine/numbered_rows.h"
#include "tests/engine/storage_digest.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using testing_support::Digest;
using testing_support::FillNumberedRows;
using testing_support::HelperProcess;
using testing_support::MemoryStream;
using testing_support::SiblingExecutable;
using testing_support::TempFile;

// Twenty commits of 50 rows each into `path`, then most rows deleted: a file with much free space.
void GrowThenShrink(const char* path) {
  Storage storage(path, StorageMode::kReadWrite);
  View log = storage.GetAs("log[x:I,text:S]");
  for (int i = 0; i < 20; ++i) {
    FillNumberedRows(log, 50, i);
    ASSERT_TRUE(storage.Commit());
  }
  log.RemoveRows(0, 900);
  ASSERT_TRUE(storage.Commit());
}

size_t SavedSize(Storage& storage) {
  MemoryStream stream;
  EXPECT_TRUE(storage.SaveTo(stream));
  return stream.bytes.size();
}

struct Case {
  const char* name;
  // Bytes the file holds before its datafile (an executable's, say).
  std::vector<uint8_t> prefix;
  // Fills the file, which holds the prefix.
  std::function<void(const char*)> fill;
  // Changes made before the compaction and not committed.
  std::function<void(Storage&)> change;
  bool holdsData = true;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Compacting : public testing::TestWithParam<Case> {};

TEST_P(Compacting, leaves_what_a_save_writes_and_keeps_every_row_and_the_lock) {
  const Case& c = GetParam();
  TempFile file;
  file.Write(c.prefix);
  c.fill(file.Path());
  uint64_t digest = 0;
  {
    Storage storage(file.Path(), StorageMode::kReadWrite);
    ASSERT_TRUE(storage.OpenResult().Succeeded());
    c.change(storage);
    digest = Digest(storage);
    // A file that holds no datafile, even once the changes are committed, is left as it is.
    const size_t saved = c.holdsData ? SavedSize(storage) : 0;
    ASSERT_TRUE(storage.Compact());
    EXPECT_EQ(std::filesystem::file_size(file.Path()), c.prefix.size() + saved);
    EXPECT_FALSE(std::filesystem::exists(file.Path() + std::string(".compact")));
    EXPECT_EQ(Digest(storage), digest);
    // The storage holds the new file's lock and goes on committing into it.
    EXPECT_FALSE(Storage(file.Path(), StorageMode::kReadOnly).OpenResult().Succeeded());
    FillNumberedRows(storage.GetAs("log[x:I,text:S]"), 1, 77);
    ASSERT_TRUE(storage.Commit());
    digest = Digest(storage);
  }
  Storage reopened(file.Path(), StorageMode::kReadOnly);
  EXPECT_FALSE(reopened.IsDamaged());
  EXPECT_EQ(Digest(reopened), digest);
  const std::vector<uint8_t> bytes = file.Read();
  EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin()));
}

const std::vector<uint8_t> kExecutable(5000, 0x7F);
void NoChange(Storage&) {}
void Unfilled(const char*) {}

INSTANTIATE_TEST_SUITE_P(
    Files, Compacting,
    testing::Values(
        Case{"shrunk_file", {}, GrowThenShrink, NoChange},
        Case{"behind_other_bytes", kExecutable, GrowThenShrink, NoChange},
        Case{"with_uncommitted_changes", {}, GrowThenShrink,
             [](Storage& s) { FillNumberedRows(s.GetAs("other[x:I,text:S]"), 40, 5); }},
        Case{"file_without_datafile", kExecutable, Unfilled, NoChange, false},
        Case{"empty_file_given_rows", {}, Unfilled,
             [](Storage& s) { FillNumberedRows(s.GetAs("log[x:I,text:S]"), 3, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompactingRefused, without_a_read_write_file_or_with_an_aside_store) {
  TempFile file;
  GrowThenShrink(file.Path());
  const std::vector<uint8_t> before = file.Read();
  Storage memory;
  EXPECT_FALSE(memory.Compact());
  {
    Storage reader(file.Path(), StorageMode::kReadOnly);
    EXPECT_FALSE(reader.Compactable());
    EXPECT_FALSE(reader.Compact());
  }
  {
    Storage extend(file.Path(), StorageMode::kExtend);
    EXPECT_FALSE(extend.Compact());
  }
  {
    Storage writer(file.Path(), StorageMode::kReadWrite);
    ASSERT_TRUE(writer.SetAside(std::make_shared<Storage>()));
    EXPECT_FALSE(writer.Compactable());
    EXPECT_FALSE(writer.Compact());
  }
  EXPECT_EQ(file.Read(), before);
}

TEST(CompactingWhileAnotherWaits, the_waiting_writer_appends_to_the_compacted_file) {
  TempFile file;
  GrowThenShrink(file.Path());
  auto storage = std::make_unique<Storage>(file.Path(), StorageMode::kReadWrite);
  // It waits for the storage's lock on the file that the compaction then replaces: had it kept that
  // file, its row would be lost.
  HelperProcess appender(SiblingExecutable("appender"), {file.Path()});
  ASSERT_TRUE(appender.Started());
  ASSERT_EQ(appender.ReadLine(), "opening");
  // Time for the appender to open the old file and start waiting for its lock; should it be slower,
  // it opens the new file, and the test still holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FillNumberedRows(storage->GetAs("log[x:I,text:S]"), 5, 9);
  ASSERT_TRUE(storage->Compact());
  const uint64_t compacted = Digest(storage->GetAs("log[x:I,text:S]"));
  storage.reset();
  EXPECT_EQ(appender.ReadLine(), "committed");
  EXPECT_EQ(appender.Wait(), 0);
  Storage reopened(file.Path(), StorageMode::kReadOnly);
  EXPECT_FALSE(reopened.IsDamaged());
  EXPECT_EQ(Digest(reopened.GetAs("log[x:I,text:S]")), compacted);
  View appended = reopened.GetAs("appended[text:S]");
  ASSERT_EQ(appended.Size(), 1);
  EXPECT_STREQ(CellRef(appended.RowAt(0).AsCursor(), Property('S', "text")).GetString(), "appended");
}

// Where a file is replaced by two renames (Windows), the old file is aside and the name missing for a
// moment. An open that comes then finds the old file back in its place when the replacing process
// stopped there, and never makes a new, empty file in its place.
class CompactionInterrupted : public testing::TestWithParam<StorageMode> {};

TEST_P(CompactionInterrupted, the_next_open_puts_the_file_set_aside_back) {
  TempFile file;
  GrowThenShrink(file.Path());
  uint64_t digest = 0;
  {
    Storage storage(file.Path(), StorageMode::kReadOnly);
    digest = Digest(storage);
  }
  const std::string aside = os::AsideName(file.Path());
  std::filesystem::rename(file.Path(), aside);
  // The copy written before the renames stays where it was; it is of no use.
  std::filesystem::copy_file(aside, file.Path() + std::string(".compact"));
  {
    Storage reopened(file.Path(), GetParam());
    ASSERT_TRUE(reopened.OpenResult().Succeeded());
    EXPECT_FALSE(reopened.IsDamaged());
    EXPECT_EQ(Digest(reopened), digest);
  }
  EXPECT_FALSE(std::filesystem::exists(aside));
  EXPECT_EQ(Digest(Storage(file.Path(), StorageMode::kReadOnly)), digest);
}

INSTANTIATE_TEST_SUITE_P(Modes, CompactionInterrupted,
                         testing::Values(StorageMode::kReadWrite, StorageMode::kReadOnly, StorageMode::kExtend),
                         [](const auto& info) {
                           return info.param == StorageMode::kReadWrite ? std::string("read_write")
                                  : info.param == StorageMode::kReadOnly ? std::string("read_only")
                                                                          : std::string("extend");
                         });

TEST(CompactionBetweenRenames, an_open_waits_for_the_replacing_storage_and_opens_the_new_file) {
  TempFile file;
  GrowThenShrink(file.Path());
  const std::string aside = os::AsideName(file.Path());
  const std::string copy = file.Path() + std::string(".compact");
  auto replacing = std::make_unique<Storage>(file.Path(), StorageMode::kReadWrite);
  {
    MemoryStream saved;
    FillNumberedRows(replacing->GetAs("log[x:I,text:S]"), 5, 3);
    ASSERT_TRUE(replacing->SaveTo(saved));
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(saved.bytes.data()),
                                                static_cast<std::streamsize>(saved.bytes.size()));
  }
  const uint64_t compacted = Digest(replacing->GetAs("log[x:I,text:S]"));
  // The first rename is done: the old file, still open and locked, is aside.
  std::filesystem::rename(file.Path(), aside);
  uint64_t seen = 0;
  std::thread opener([&] {
    Storage storage(file.Path(), StorageMode::kReadWrite, std::chrono::seconds(30));
    if (storage.OpenResult().Succeeded()) seen = Digest(storage.GetAs("log[x:I,text:S]"));
  });
  // Time for the open to start waiting; should it be slower, it finds the new file, and the test
  // still holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::rename(copy, file.Path());
  replacing.reset();
  opener.join();
  EXPECT_EQ(seen, compacted);
}

}  // namespace
}  // namespace lodex
