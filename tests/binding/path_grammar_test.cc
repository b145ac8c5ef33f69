/*
 * Tests the path grammar against a navigator that records where a walk ends. parsePath drives the
 * navigator token by token and returns how much of the text it used. trimPathText gives the stored
 * form of that used prefix, and unusedPart classifies what is left as a row index or as a fault
 * naming the offending part. The token reader, the C-style integer conversion and the storage-tag
 * helper are checked on their own.
 */
#include "binding/path_grammar.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lodextcl {
namespace {

// Navigates a storage "exe" laid out like an archive: top-level views "dirs" and "extra"; "dirs"
// has the subview property "files" and the string property "name". The current view is named by
// a text so that a test can see where the walk ended.
class ArchiveNavigator {
 public:
  // Only the exact tag "exe" opens, so "EXE.dirs" ends empty after using just its first token.
  bool openStorage(std::string_view tag) {
    if (tag != "exe") return false;
    view = "exe:root";
    return true;
  }
  // Any top view is accepted, and its name is lowered so the recorded view ignores case.
  void enterTopView(std::string_view name) { view = "exe:" + lower(name); }
  // Only "files" below "dirs" is a subview, so refusing "name" leaves "exe.dirs!0.name" at
  // "exe:dirs" with "0.name" unused.
  bool enterSubview(int row, std::string_view property) {
    if (view != "exe:dirs" || lower(property) != "files") return false;
    view = "exe:dirs[" + std::to_string(row) + "].files";
    return true;
  }
  void becomeEmpty() { view = "empty"; }

  std::string view;

 private:
  // Each byte goes through unsigned char, since std::tolower is undefined for negative values
  // other than EOF.
  static std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
  }
};

struct PathCase {
  const char* text;
  const char* pathText;
  const char* view;
  const char* rest;
};

TEST(PathGrammar, parses_the_archive_examples_and_trims_the_used_part) {
  // In "exe.dirs!0.files!3" the walk reaches the files subview of row 0 and leaves the final "3"
  // unused. A malformed row such as "12abc" empties the view instead.
  const PathCase cases[] = {
      {"exe", "exe", "exe:root", ""},
      {"exe.dirs", "exe.dirs", "exe:dirs", ""},
      {"exe.dirs!0.files", "exe.dirs!0.files", "exe:dirs[0].files", ""},
      {"exe.dirs!0.files!3", "exe.dirs!0.files", "exe:dirs[0].files", "3"},
      {"exe.dirs!0.name", "exe.dirs", "exe:dirs", "0.name"},
      {"exe.dirs.x", "exe.dirs", "empty", "x"},
      {"exe.DIRS!12.Files!", "exe.DIRS!12.Files", "exe:dirs[12].files", ""},
      {"exe.dirs!", "exe.dirs", "exe:dirs", ""},
      {"EXE.dirs", "EXE", "empty", "dirs"},
      {"exe.", "exe", "exe:root", ""},
      {"exe.dirs!-3", "exe.dirs", "exe:dirs", "-3"},
      {"exe.dirs!0.files!-1", "exe.dirs!0.files", "exe:dirs[0].files", "-1"},
      {"exe.dirs!12abc.files", "exe.dirs", "empty", "12abc.files"},
      {"exe.dirs!-1.files", "exe.dirs", "empty", "-1.files"},
      {"exe.dirs!0.", "exe.dirs", "exe:dirs", "0."},
  };
  for (const PathCase& c : cases) {
    ArchiveNavigator navigator;
    const std::string_view text = c.text;
    const std::size_t used = parsePath(text, navigator);
    EXPECT_EQ(trimPathText(text.substr(0, used)), c.pathText) << c.text;
    EXPECT_EQ(navigator.view, c.view) << c.text;
    EXPECT_EQ(text.substr(used), c.rest) << c.text;
  }
}

TEST(PathGrammar, the_unused_rest_is_a_row_index_or_names_the_part_that_names_nothing) {
  struct RestCase {
    std::string_view rest;
    PathFault fault;
    std::string_view part;
  };
  // A bare row number, negative ones included, is no fault. A row followed by a property name is
  // kNoSubview naming that property, and every other case here is kBadRowNumber.
  const RestCase cases[] = {
      {"", PathFault::kNone, ""},
      {"3", PathFault::kNone, ""},
      {"-12", PathFault::kNone, ""},
      {"0.name", PathFault::kNoSubview, "name"},
      {"4!emials!0", PathFault::kNoSubview, "emials"},
      {"x", PathFault::kBadRowNumber, "x"},
      {"12abc.files", PathFault::kBadRowNumber, "12abc"},
      {"-1.files", PathFault::kBadRowNumber, "-1"},
      {"-", PathFault::kBadRowNumber, "-"},
      {"!0", PathFault::kBadRowNumber, ""},
      {"0.", PathFault::kBadRowNumber, "0."},
      {"0..x", PathFault::kBadRowNumber, "0..x"},
  };
  for (const RestCase& c : cases) {
    const UnusedPart unused = unusedPart(c.rest);
    EXPECT_EQ(unused.fault, c.fault) << c.rest;
    EXPECT_EQ(unused.part, c.part) << c.rest;
  }
}

TEST(PathGrammar, tokens_run_over_high_bytes_and_skip_one_separator) {
  struct TokenCase {
    std::string_view text;
    std::vector<std::string_view> tokens;
  };
  // Dots, "!" and spaces separate tokens. A ".." or a leading dot gives an empty token, and a
  // trailing dot adds none.
  const TokenCase cases[] = {
      {"a.b!c", {"a", "b", "c"}},
      {"x%_:9..y", {"x%_:9", "", "y"}},
      {"\xc3\xa9t\xc3\xa9.v", {"\xc3\xa9t\xc3\xa9", "v"}},
      {".lead", {"", "lead"}},
      {"end.", {"end"}},
      {"a b", {"a", "b"}},
  };
  for (const TokenCase& c : cases) {
    std::vector<std::string_view> tokens;
    for (std::size_t pos = 0; pos < c.text.size();) tokens.push_back(readToken(c.text, pos));
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

TEST(PathGrammar, trimming_removes_only_trailing_characters_below_zero) {
  // The characters removed here are ".", "!", " " and "/"; ":" and high bytes stay.
  const std::map<std::string_view, std::string_view> cases = {
      {"exe.dirs!", "exe.dirs"}, {"a.b. !", "a.b"}, {"a:", "a:"},
      {"x\xc3\xa9", "x\xc3\xa9"}, {"!!", ""},       {"a/", "a"},
  };
  for (const auto& [used, stored] : cases) EXPECT_EQ(trimPathText(used), stored) << used;
}

TEST(PathGrammar, atoi_follows_the_c_library) {
  // 4294967297 is 2^32 + 1, so the expected 1 is its low 32 bits.
  const std::map<std::string_view, int> cases = {
      {"3", 3},       {"0.name", 0},  {"12abc", 12}, {"", 0},
      {"-4", -4},     {" 7", 7},      {"x1", 0},     {"+5!", 5},
      {"4294967297", 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(atoiOf(text), value) << text;
}

TEST(PathGrammar, leading_token_is_the_storage_tag) {
  EXPECT_EQ(leadingToken("db.v!3"), "db");
  // The first token is empty here, so the tag is empty.
  EXPECT_EQ(leadingToken("._!1._"), "");
  EXPECT_EQ(leadingToken("plain"), "plain");
}

}  // namespace
}  // namespace lodextcl
