#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// The interactive shell's history file: one command per line, a backslash written as two and a
// newline inside a command as backslash-n, so a command typed over several lines comes back as
// one. Every command is appended as soon as it is entered, so shells running at the same time
// keep each other's commands and an `exit` loses nothing. Nothing here fails loudly: a shell
// without a usable history file still works, only without a memory of earlier sessions.
class HistoryFile {
 public:
  // The most commands a shell recalls from earlier sessions.
  static constexpr size_t kKeptEntries = 1000;

  // A history kept in the file at `path` (a native path); an empty path keeps no file.
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}

  // The last kKeptEntries commands of the file, oldest first; none when it cannot be read. When
  // the file has grown past twice that many, it is rewritten with the ones returned.
  std::vector<std::string> load() const;

  // Appends one command to the file. False when the file cannot be written.
  [[nodiscard]] bool append(std::string_view command) const;

 private:
  void rewrite(const std::vector<std::string>& commands) const;

  std::string path_;
};

// A command as one line of the history file, and back.
std::string escapeHistoryEntry(std::string_view command);
std::string unescapeHistoryEntry(std::string_view line);

}  // namespace vandrel
