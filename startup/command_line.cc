#include "startup/command_line.h"

namespace vandrel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// At most one argument per run of blanks, plus one: the bound the splitter never exceeds. It comes
// from the splitting rules, which size the argument array by it before splitting; arguments are
// always separated by a run of blanks, so here it only ensures that the loop ends.
size_t maximumArguments(std::string_view line) {
  size_t count = 1;
  for (size_t i = 0; i < line.size(); ++i) {
    if (isBlank(line[i]) && (i == 0 || !isBlank(line[i - 1]))) ++count;
  }
  return count;
}

// Reads one argument starting at `pos` (not a blank) and leaves `pos` after it.
std::string readArgument(std::string_view line, size_t& pos) {
  std::string argument;
  bool inQuotes = false;
  while (pos < line.size()) {
    size_t backslashes = 0;
    while (pos < line.size() && line[pos] == '\\') {
      ++backslashes;
      ++pos;
    }
    bool consumedQuote = false;
    if (pos < line.size() && line[pos] == '"') {
      if (backslashes % 2 == 0) {
        if (inQuotes && pos + 1 < line.size() && line[pos + 1] == '"') {
          ++pos;  // a doubled quote inside quotes: keep the second one, stay inside
        } else {
          consumedQuote = true;
          inQuotes = !inQuotes;
        }
      }
      backslashes /= 2;
    }
    argument.append(backslashes, '\\');
    if (pos >= line.size() || (!inQuotes && isBlank(line[pos]))) break;
    if (!consumedQuote) argument.push_back(line[pos]);
    ++pos;
  }
  return argument;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  const size_t maximum = maximumArguments(line);
  size_t pos = 0;
  while (arguments.size() < maximum) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos >= line.size()) break;
    arguments.push_back(readArgument(line, pos));
  }
  return arguments;
}

}  // namespace vandrel
