#include "startup/shell_completion.h"

#include <algorithm>

namespace vandrel {
namespace {

constexpr std::string_view kWordEnds = " \t;[]{}\"";
constexpr std::string_view kBlanks = " \t";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// True when a command starts right after `before`: nothing but blanks since the line's start, a
// ";" or a "[".
bool atCommandStart(std::string_view before) {
  const size_t last = before.find_last_not_of(kBlanks);
  return last == std::string_view::npos || before[last] == ';' || before[last] == '[';
}

size_t commonPrefixLength(const std::vector<std::string>& names) {
  size_t length = names.front().size();
  for (const std::string& name : names) {
    const auto [mismatch, unused] =
        std::mismatch(names.front().begin(), names.front().begin() + length, name.begin(),
                      name.end());
    length = static_cast<size_t>(mismatch - names.front().begin());
  }
  return length;
}

bool wantsBlankAfter(const WordToComplete& word, std::string_view name) {
  if (word.kind == WordKind::kVariable) return false;
  return !endsWith(name, "/") && !endsWith(name, "::");
}

// Where the word ending at the cursor starts: after the last word end that no backslash escapes.
size_t wordStart(std::string_view before) {
  size_t start = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\\') {
      ++i;
    } else if (kWordEnds.find(before[i]) != std::string_view::npos) {
      start = i + 1;
    }
  }
  return start;
}

// The word as Tcl reads it: each backslash stands for the character after it.
std::string unescaped(std::string_view word) {
  std::string text;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) ++i;
    text += word[i];
  }
  return text;
}

// A file name as one word that Tcl reads as the name: the characters that would end the word or
// be substituted get a backslash.
std::string escapedFileName(std::string_view name) {
  constexpr std::string_view kSpecial = " \t;[]{}\"$\\";
  std::string word;
  for (const char c : name) {
    if (kSpecial.find(c) != std::string_view::npos) word += '\\';
    word += c;
  }
  return word;
}

}  // namespace

WordToComplete wordBeforeCursor(std::string_view beforeCursor) {
  const size_t start = wordStart(beforeCursor);
  const std::string_view word = beforeCursor.substr(start);
  const size_t dollar = word.rfind('$');
  if (dollar != std::string_view::npos) {
    return {WordKind::kVariable, std::string(word.substr(dollar + 1))};
  }
  if (atCommandStart(beforeCursor.substr(0, start))) return {WordKind::kCommand, std::string(word)};
  return {WordKind::kFileName, unescaped(word)};
}

Completion completeFrom(const WordToComplete& word, std::vector<std::string> candidates) {
  std::erase_if(candidates,
                [&](const std::string& name) { return !startsWith(name, word.prefix); });
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  Completion completion;
  if (candidates.empty()) return completion;
  const size_t common = candidates.size() == 1 ? candidates.front().size()
                                               : commonPrefixLength(candidates);
  completion.insertion = candidates.front().substr(word.prefix.size(), common - word.prefix.size());
  if (word.kind == WordKind::kFileName) completion.insertion = escapedFileName(completion.insertion);
  if (candidates.size() == 1) {
    if (wantsBlankAfter(word, candidates.front())) completion.insertion += ' ';
  } else if (completion.insertion.empty()) {
    completion.alternatives = std::move(candidates);
  }
  return completion;
}

}  // namespace vandrel
