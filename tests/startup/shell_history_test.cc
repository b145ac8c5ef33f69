/*
 * Tests the history store: escapeHistoryEntry and unescapeHistoryEntry turn any command into one
 * line and back, and HistoryFile appends commands, loads them in order, keeps only the latest
 * kKeptEntries and shrinks the file to match. Each test works on a fresh TempFile.
 */
#include "startup/shell_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/temp_file.h"

namespace vandrel {
namespace {

using lodex::testing_support::TempFile;

// TempFile::Write takes bytes, so text is copied into a byte vector.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(HistoryEntry, escaping_round_trips_every_command) {
  for (const std::string command :
       {"plain", "", "a\nb\n", "back\\slash", "\\n is not a newline", "\\", "tab\tand \r"}) {
    const std::string line = escapeHistoryEntry(command);
    // Each file line is one entry, so an escaped command must hold no newline.
    EXPECT_EQ(line.find('\n'), std::string::npos) << command;
    EXPECT_EQ(unescapeHistoryEntry(line), command);
  }
}

TEST(HistoryEntry, unknown_escapes_and_a_final_backslash_are_kept) {
  // A backslash before an unknown letter and a final lone backslash come back unchanged.
  EXPECT_EQ(unescapeHistoryEntry("a\\tb\\"), "a\\tb\\");
}

TEST(HistoryFile, appended_commands_load_in_order) {
  TempFile file;
  const HistoryFile history(file.Path());
  for (const std::string command : {"set a 1", "proc p {} {\n  return 2\n}", "puts \\"}) {
    ASSERT_TRUE(history.append(command));
  }
  EXPECT_EQ(history.load(),
            (std::vector<std::string>{"set a 1", "proc p {} {\n  return 2\n}", "puts \\"}));
}

TEST(HistoryFile, without_a_usable_file_loads_nothing_and_append_fails) {
  TempFile file;
  // An empty path and a path below a missing directory are both unusable.
  for (const std::string& path : {std::string(), std::string(file.Path()) + "/missing/history"}) {
    const HistoryFile history(path);
    EXPECT_TRUE(history.load().empty()) << path;
    EXPECT_FALSE(history.append("set a 1")) << path;
  }
}

TEST(HistoryFile, keeps_the_latest_commands_and_shrinks_a_long_file) {
  TempFile file;
  std::string text;
  // With kKeptEntries = K, the lines "cmd 0" to "cmd 2K" are written. Load keeps "cmd K+1" to "cmd
  // 2K" and rewrites the file to K lines.
  const size_t written = 2 * HistoryFile::kKeptEntries + 1;
  for (size_t i = 0; i < written; ++i) text += "cmd " + std::to_string(i) + "\n";
  file.Write(bytesOf(text));

  const std::vector<std::string> loaded = HistoryFile(file.Path()).load();
  ASSERT_EQ(loaded.size(), HistoryFile::kKeptEntries);
  EXPECT_EQ(loaded.front(), "cmd " + std::to_string(written - HistoryFile::kKeptEntries));
  EXPECT_EQ(loaded.back(), "cmd " + std::to_string(written - 1));
  // Loading the shrunk file again must give the same list.
  EXPECT_EQ(HistoryFile(file.Path()).load(), loaded);
  const std::vector<uint8_t> shrunk = file.Read();
  EXPECT_EQ(std::count(shrunk.begin(), shrunk.end(), '\n'),
            static_cast<long>(HistoryFile::kKeptEntries));
}

// A new history is its owner's alone whatever the umask; one whose permissions the user chose
// keeps them through appends and through the rewrite that shrinks it.
TEST(HistoryFile, a_new_file_is_private_and_an_existing_one_keeps_its_permissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no owner, group and other permission bits";
#else
  TempFile fresh;
  ASSERT_TRUE(HistoryFile(fresh.Path()).append("set password secret"));
  // 0600 is expected whatever the process umask.
  EXPECT_EQ(fresh.Permissions(), 0600u);

  TempFile chosen;
  std::string text;
  // The 2K+1 lines plus the appended one exceed K, so the load below shrinks the file by rewriting
  // it.
  for (size_t i = 0; i <= 2 * HistoryFile::kKeptEntries; ++i) text += "cmd\n";
  chosen.Write(bytesOf(text));
  std::filesystem::permissions(chosen.Path(), std::filesystem::perms(0644));
  const HistoryFile history(chosen.Path());
  ASSERT_TRUE(history.append("set a 1"));
  ASSERT_EQ(history.load().size(), HistoryFile::kKeptEntries);
  EXPECT_EQ(chosen.Permissions(), 0644u);
#endif
}

}  // namespace
}  // namespace vandrel
