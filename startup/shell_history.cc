#include "startup/shell_history.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vandrel {

namespace {

// Commands typed at the shell may hold passwords and keys: a history file the shell creates is
// readable by its owner alone, whatever the umask.
void makeOwnerOnly(const std::string& path) {
  using std::filesystem::perms;
  std::error_code ignored;
  std::filesystem::permissions(path, perms::owner_read | perms::owner_write,
                               std::filesystem::perm_options::replace, ignored);
}

}  // namespace

std::string escapeHistoryEntry(std::string_view command) {
  std::string line;
  line.reserve(command.size());
  for (char c : command) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line;
}

std::string unescapeHistoryEntry(std::string_view line) {
  std::string command;
  command.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == '\\')) {
      command += line[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      command += line[i];
    }
  }
  return command;
}

std::vector<std::string> HistoryFile::load() const {
  std::vector<std::string> commands;
  if (path_.empty()) return commands;
  size_t lines = 0;
  {
    // Closed before the rewrite below: Windows renames nothing over a file that is open.
    std::ifstream in(path_, std::ios::binary);
    for (std::string line; std::getline(in, line); ++lines) {
      commands.push_back(unescapeHistoryEntry(line));
    }
  }
  if (commands.size() > kKeptEntries) {
    commands.erase(commands.begin(), commands.end() - kKeptEntries);
  }
  if (lines > 2 * kKeptEntries) rewrite(commands);
  return commands;
}

bool HistoryFile::append(std::string_view command) const {
  if (path_.empty()) return false;
  std::error_code ignored;
  const bool created = !std::filesystem::exists(path_, ignored);
  std::ofstream out(path_, std::ios::binary | std::ios::app);
  if (created && out.is_open()) makeOwnerOnly(path_);
  out << escapeHistoryEntry(command) << '\n';
  out.flush();
  return out.good();
}

// Writes the commands to a new file beside the history and renames it over the history, so the
// file is never seen half written. The C library's rename refuses an existing target on Windows;
// the filesystem library's replaces it there as on Linux.
void HistoryFile::rewrite(const std::vector<std::string>& commands) const {
  const std::string replacement = path_ + ".new";
  {
    std::ofstream out(replacement, std::ios::binary | std::ios::trunc);
    // The replacement keeps the permissions the history has, the user's choice included.
    std::error_code ignored;
    std::filesystem::permissions(replacement, std::filesystem::status(path_, ignored).permissions(),
                                 std::filesystem::perm_options::replace, ignored);
    for (const std::string& command : commands) out << escapeHistoryEntry(command) << '\n';
    out.flush();
    if (!out.good()) {
      std::remove(replacement.c_str());
      return;
    }
  }
  std::error_code failed;
  std::filesystem::rename(replacement, path_, failed);
  if (failed) std::remove(replacement.c_str());
}

}  // namespace vandrel
