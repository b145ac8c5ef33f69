// A datafile cut short by another program while a storage has it open (as `close [open f w]`
// does): the next commit fails damaged and writes nothing, a refresh of a reader shows what the
// file holds now, and a file cut behind its header opens damaged. Each storage runs in a child
// process, so that a bus error on the map fails the test instead of ending the suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/child_process.h"
#include "tests/engine/temp_file.h"

namespace lodex {
namespace {

using testing_support::Child;
using testing_support::TempFile;

const Property kText('S', "text");
constexpr int kRows = 1000;

std::string TextOf(int row) { return std::string(99, static_cast<char>('a' + row % 26)) + "."; }

// 1000 texts of 100 bytes, committed.
int64_t WriteTexts(const char* path) {
  Storage storage(path, kReadWrite);
  View texts = storage.GetAs("texts[text:S]");
  for (int i = 0; i < kRows; ++i) {
    Row row;
    row[kText].SetString(TextOf(i));
    texts.AppendRow(row.AsRowRef());
  }
  EXPECT_TRUE(storage.Commit());
  return static_cast<int64_t>(std::filesystem::file_size(path));
}

// Reads every text of the storage's view; the count of those that are as written.
int IntactTexts(Storage& storage) {
  View texts = storage.ViewNamed("texts");
  int intact = 0;
  for (int i = 0; i < texts.Size(); ++i) {
    intact += CellRef(texts.RowAt(i).AsCursor(), kText).GetString() == TextOf(i);
  }
  return intact;
}

struct Cut {
  const char* name;
  StorageMode mode;
  bool toZero;  // otherwise to half its length
};

const Cut kCuts[] = {
    {"read_write_to_zero", kReadWrite, true},
    {"read_write_to_half", kReadWrite, false},
    {"extend_to_zero", kExtend, true},
    {"extend_to_half", kExtend, false},
};

class CutUnderWriter : public ::testing::TestWithParam<Cut> {};

// The commit that used to write only the changed column, leaving the unchanged ones to bytes no
// longer in the file, fails damaged, writes nothing, and the storage still reads without faults.
TEST_P(CutUnderWriter, the_next_commit_fails_damaged_and_writes_nothing) {
  const Cut& cut = GetParam();
  TempFile file;
  const int64_t length = WriteTexts(file.Path());
  const int64_t cutLength = cut.toZero ? 0 : length / 2;
  Child writer([&](const Child::Link&) {
    Storage storage(file.Path(), cut.mode);
    if (IntactTexts(storage) != kRows) return 1;
    // Changed before the cut: a change copies its bytes from the map (see the limit in the docs).
    CellRef(storage.ViewNamed("texts").RowAt(5).AsCursor(), kText).SetString("changed");
    if (::truncate(file.Path(), cutLength) != 0) return 2;
    if (storage.Commit()) return 3;
    if (storage.LastStatus().failure != OpenFailure::kDamaged || !storage.IsDamaged()) return 4;
    // Refused again while the file stays cut.
    if (storage.Commit()) return 5;
    (void)IntactTexts(storage);
    return 0;
  });
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file.Path())), cutLength);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, CutUnderWriter, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that refreshes after the cut lets go of its mapped columns without reading them, and
// then shows what the file holds now.
TEST(CutUnderReader, a_refresh_after_the_cut_shows_what_the_file_holds_now) {
  TempFile file;
  WriteTexts(file.Path());
  Child reader([&](const Child::Link&) {
    Storage storage(file.Path(), kReadOnly);
    View before = storage.ViewNamed("texts");
    if (IntactTexts(storage) != kRows) return 1;
    if (::truncate(file.Path(), 0) != 0) return 2;
    (void)storage.Rollback();
    if (before.Size() != kRows) return 3;
    (void)CellRef(before.RowAt(kRows - 1).AsCursor(), kText).GetString();
    return storage.ViewNamed("texts").Size() == 0 ? 0 : 4;
  });
  EXPECT_EQ(reader.Wait(), 0);
}

// A file whose header records a longer datafile than the file holds was cut short: it opens damaged
// in every mode, rather than as a file holding no datafile, behind which a commit would append one.
TEST(CutUnderReader, a_file_cut_behind_its_header_opens_damaged) {
  TempFile file;
  const int64_t length = WriteTexts(file.Path());
  std::filesystem::resize_file(file.Path(), length / 2);
  for (const StorageMode mode : {kReadOnly, kReadWrite, kExtend}) {
    Storage storage(file.Path(), mode);
    EXPECT_TRUE(storage.IsDamaged()) << static_cast<int>(mode);
  }
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file.Path())), length / 2);
}

}  // namespace
}  // namespace lodex
