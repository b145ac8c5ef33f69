#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// What the word before the cursor names, seen by the shell's tab completion.
enum class WordKind {
  kCommand,   // the first word of a command: at the line's start, after ";" or after "["
  kVariable,  // the text after a "$"
  kFileName,  // any other word
};

struct WordToComplete {
  WordKind kind;
  // The word typed so far: for a variable the text after its "$", for a file name the name it
  // reads as, its backslashes taken away.
  std::string prefix;
};

// What a press of the completion key does: text to insert at the cursor, and the names to show
// when several fit and none is longer than what was typed.
struct Completion {
  std::string insertion;
  std::vector<std::string> alternatives;
};

// Finds the word that ends at the cursor, given the text of the line before the cursor. A word
// ends at a blank, ";", a bracket, a brace or a double quote that no backslash escapes.
WordToComplete wordBeforeCursor(std::string_view beforeCursor);

// Completes `word` from `candidates`, the names that begin with its prefix (directories ending in
// "/", namespaces in "::"); candidates that do not begin with it are ignored. One candidate is
// inserted whole, followed by a blank when a further word is likely (not after a directory, a
// namespace or a variable); several insert their longest common beginning, or are listed, sorted
// and without repeats, when that adds nothing. What a file name inserts has a backslash before
// each character that would end the word or be substituted (blanks, brackets, braces, quotes,
// "$", ";", "\"), so that the command reads the name as it is.
Completion completeFrom(const WordToComplete& word, std::vector<std::string> candidates);

}  // namespace vandrel
