/*
 * Tests the two steps of shell completion: wordBeforeCursor reads the text left of the cursor into
 * a word kind and an unescaped prefix, and completeFrom turns that word and a list of candidates
 * into either text to insert after the prefix or a list of alternatives. Each suite is a table of
 * cases run through one parameterized test, and each case's name becomes the test's name, so names
 * must be unique identifiers.
 */
#include "startup/shell_completion.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

// One row: the text before the cursor and the kind and prefix that wordBeforeCursor must find in
// it.
struct WordCase {
  const char* name;
  const char* beforeCursor;
  WordKind kind;
  const char* prefix;
};

class WordBeforeCursor : public testing::TestWithParam<WordCase> {};

TEST_P(WordBeforeCursor, finds_the_kind_and_the_prefix) {
  const WordToComplete word = wordBeforeCursor(GetParam().beforeCursor);
  EXPECT_EQ(word.kind, GetParam().kind);
  EXPECT_EQ(word.prefix, GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordBeforeCursor,
    testing::Values(
        WordCase{"empty_line_is_a_command", "", WordKind::kCommand, ""},
        WordCase{"first_word", "  pu", WordKind::kCommand, "pu"},
        WordCase{"after_semicolon", "set a 1; str", WordKind::kCommand, "str"},
        WordCase{"after_bracket", "set x [lodex::fi", WordKind::kCommand, "lodex::fi"},
        WordCase{"variable_after_dollar", "puts $ab", WordKind::kVariable, "ab"},
        WordCase{"qualified_variable_in_quotes", "puts \"x$::tcl_v", WordKind::kVariable,
                 "::tcl_v"},
        WordCase{"argument_is_a_file", "open sub/fi", WordKind::kFileName, "sub/fi"},
        WordCase{"empty_argument_is_a_file", "source ", WordKind::kFileName, ""},
        WordCase{"word_after_brace_is_a_file", "puts {a", WordKind::kFileName, "a"},
        WordCase{"escaped_blank_stays_in_the_word", "source my\\ dir/f", WordKind::kFileName,
                 "my dir/f"},
        WordCase{"escaped_brackets_and_backslash_read_as_such", "open \\[v1\\]\\\\x",
                 WordKind::kFileName, "[v1]\\x"}),
    [](const testing::TestParamInfo<WordCase>& info) { return info.param.name; });

// The word is kept as its kind and text, made into a WordToComplete by the test: a string member
// in the table's temporaries draws a false "may be used uninitialized" from mingw-w64's g++ -O3.
struct CompletionCase {
  const char* name;
  struct {
    WordKind kind;
    const char* prefix;
  } word;
  // Candidates may repeat, and may not start with the prefix at all.
  std::vector<std::string> candidates;
  // Text to add after the prefix; it is empty when nothing longer is shared.
  std::string insertion;
  // Sorted, distinct names, given only when the insertion cannot extend the word.
  std::vector<std::string> alternatives;
};

class CompleteFrom : public testing::TestWithParam<CompletionCase> {};

TEST_P(CompleteFrom, inserts_or_lists) {
  const WordToComplete word{GetParam().word.kind, GetParam().word.prefix};
  const Completion completion = completeFrom(word, GetParam().candidates);
  EXPECT_EQ(completion.insertion, GetParam().insertion);
  EXPECT_EQ(completion.alternatives, GetParam().alternatives);
}

// For "al" with "alpha-two" and "alpha-one", the shared beginning is "alpha-", so the insertion is
// "pha-" with no blank. For "s" with string, set, split and set, nothing beyond "s" is shared, so
// the insertion is empty and the list is set, split, string. A single full match gets a blank
// unless it ends in "::" or "/" or is a variable. File names have blanks and Tcl specials
// backslash-escaped, but command names do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteFrom,
    testing::Values(
        CompletionCase{"nothing_fits", {WordKind::kCommand, "zz"}, {}, "", {}},
        CompletionCase{"one_command_gets_a_blank", {WordKind::kCommand, "pu"}, {"puts"}, "ts ", {}},
        CompletionCase{"namespace_gets_no_blank", {WordKind::kCommand, "lod"}, {"lodex::"},
                       "ex::", {}},
        CompletionCase{"variable_gets_no_blank", {WordKind::kVariable, "ab"}, {"abc"}, "c", {}},
        CompletionCase{"directory_gets_no_blank", {WordKind::kFileName, "s"}, {"sub/"}, "ub/", {}},
        CompletionCase{"file_gets_a_blank", {WordKind::kFileName, "sub/f"}, {"sub/file.txt"},
                       "ile.txt ", {}},
        CompletionCase{"repeats_count_once", {WordKind::kCommand, "pu"}, {"puts", "puts"}, "ts ",
                       {}},
        CompletionCase{"common_beginning_is_inserted", {WordKind::kFileName, "al"},
                       {"alpha-two", "alpha-one"}, "pha-", {}},
        CompletionCase{"nothing_longer_lists_sorted", {WordKind::kCommand, "s"},
                       {"string", "set", "split", "set"}, "", {"set", "split", "string"}},
        CompletionCase{"names_without_the_prefix_are_ignored", {WordKind::kFileName, "~/a"},
                       {"/home/u/a1", "~/ab"}, "b ", {}},
        CompletionCase{"file_name_blank_is_escaped", {WordKind::kFileName, "my"}, {"my dir/"},
                       "\\ dir/", {}},
        CompletionCase{"file_name_specials_are_escaped", {WordKind::kFileName, "a"},
                       {"a[1]{x}\"$;\\.tcl"}, "\\[1\\]\\{x\\}\\\"\\$\\;\\\\.tcl ", {}},
        CompletionCase{"common_beginning_of_files_is_escaped", {WordKind::kFileName, "my"},
                       {"my dir/a", "my dir/b"}, "\\ dir/", {}},
        CompletionCase{"command_names_are_not_escaped", {WordKind::kCommand, "lodex::fi"},
                       {"lodex::file"}, "le ", {}}),
    [](const testing::TestParamInfo<CompletionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vandrel
