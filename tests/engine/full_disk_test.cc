// Commits on a file system that runs out of space: a small tmpfs mounted by the test (skipped
// with a message where mounting is not allowed). A commit that cannot write fails, keeps the
// changes in memory and leaves the file at its previous version; once space is freed the next
// commit succeeds.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/db/row.h"
#include "engine/db/storage.h"
#include "tests/engine/numbered_rows.h"
#include "tests/engine/unlocked_reader.h"
#include "tests/engine/view_dump.h"

namespace lodex {
namespace {

using testing_support::Dump;
using testing_support::FillNumberedRows;

// A tmpfs of the given size on a private directory, unmounted and removed on destruction.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& size) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-full-XXXXXX").string();
    directory_ = ::mkdtemp(pattern.data());
    const std::string options = "size=" + size;
    if (::mount("tmpfs", directory_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  std::string PathOf(const char* name) const { return (directory_ / name).string(); }

  // Fills the file system with one file until no byte is left.
  void FillWith(const char* name) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

 private:
  std::filesystem::path directory_;
  bool mounted_ = false;
  std::string error_;
};

// The version on disk, read while the test's writer still holds the file.
std::string DumpOfFile(const std::string& path) {
  const std::unique_ptr<Storage> storage = testing_support::OpenUnlocked(path.c_str());
  EXPECT_FALSE(storage->IsDamaged());
  return Dump(*storage);
}

void AppendBlob(View view, int length) {
  Row row;
  row[Property('B', "blob")].SetBytes(Bytes(std::string(static_cast<size_t>(length), 'b').data(), length, true));
  view.AppendRow(row.AsRowRef());
}

struct FullDiskCase {
  const char* name;
  StorageMode mode;
};

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, a_failed_commit_keeps_the_changes_and_the_file_until_space_is_freed) {
  SmallFileSystem fs("256k");
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.Error();
  const std::string path = fs.PathOf("data");
  Storage storage(path.c_str(), GetParam().mode);
  FillNumberedRows(storage.GetAs("a[x:I,text:S]"), 50, 1);
  ASSERT_TRUE(storage.Commit());
  const std::string previous = Dump(storage);

  fs.FillWith("filler");
  AppendBlob(storage.GetAs("b[blob:B]"), 40000);
  FillNumberedRows(storage.ViewNamed("a"), 500, 2);
  const std::string changed = Dump(storage);
  EXPECT_FALSE(storage.Commit());
  EXPECT_EQ(Dump(storage), changed) << "the changes stay in memory";
  EXPECT_EQ(DumpOfFile(path), previous) << "the file keeps its previous version";

  std::filesystem::remove(fs.PathOf("filler"));
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(DumpOfFile(path), changed);
}

INSTANTIATE_TEST_SUITE_P(Modes, FullDisk,
                         testing::Values(FullDiskCase{"read_write", kReadWrite},
                                         FullDiskCase{"extend", kExtend}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lodex
