#include "startup/shell_history.h"

#include <cstdio>
#include <memory>

#include "startup/platform/files.h"

namespace vandrel {

namespace {

// Commands typed at the shell may hold passwords and keys: a history file the shell creates is
// readable by its owner alone, whatever the umask.
constexpr unsigned kOwnerOnly = 0600;

// The C library's streams, not the C++ library's: those would link the C++ library's locale
// machinery into the executable, some 400 KB.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& path, const char* mode) {
  return File(std::fopen(path.c_str(), mode));
}

bool fileExists(const std::string& path) {
  return platform::permissionsOf(path) || openFile(path, "rb") != nullptr;
}

// The lines of the file at path, without their newlines; none when it cannot be read. The file is
// closed on return: Windows renames nothing over a file that is open.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  File in = openFile(path, "rb");
  if (in == nullptr) return lines;
  std::string text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
    text.append(buffer, got);
  }
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Writes each command as one line of the open file; false when any write fails.
bool writeEntries(std::FILE* out, const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    const std::string line = escapeHistoryEntry(command) + '\n';
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) return false;
  }
  return std::fflush(out) == 0;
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
  const std::vector<std::string> lines = readLines(path_);
  for (const std::string& line : lines) commands.push_back(unescapeHistoryEntry(line));
  if (commands.size() > kKeptEntries) {
    commands.erase(commands.begin(), commands.end() - kKeptEntries);
  }
  if (lines.size() > 2 * kKeptEntries) rewrite(commands);
  return commands;
}

bool HistoryFile::append(std::string_view command) const {
  if (path_.empty()) return false;
  const bool created = !fileExists(path_);
  File out = openFile(path_, "ab");
  if (out == nullptr) return false;
  if (created) platform::setPermissions(path_, kOwnerOnly);
  return writeEntries(out.get(), {std::string(command)});
}

// Writes the commands to a new file beside the history and renames it over the history, so the
// file is never seen half written.
void HistoryFile::rewrite(const std::vector<std::string>& commands) const {
  const std::string replacement = path_ + ".new";
  {
    File out = openFile(replacement, "wb");
    if (out == nullptr) return;
    // The replacement keeps the permissions the history has, the user's choice included.
    if (const auto mode = platform::permissionsOf(path_)) {
      platform::setPermissions(replacement, *mode);
    }
    if (!writeEntries(out.get(), commands)) {
      out.reset();
      std::remove(replacement.c_str());
      return;
    }
  }
  if (!platform::replaceFile(replacement, path_)) std::remove(replacement.c_str());
}

}  // namespace vandrel
