/*
 * Checks splitCommandLine against a table of lines and the arguments each must split into. The
 * table covers quoting, backslashes before quotes, blank runs and empty input. The C++ escapes
 * double each backslash.
 */
#include "startup/command_line.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> arguments;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, yields_the_expected_arguments) {
  EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    testing::Values(
        SplitCase{"blank_run_separates", "a   b", {"a", "b"}},
        SplitCase{"quoted_blank_kept", "\"a b\" d", {"a b", "d"}},
        SplitCase{"two_quotes_give_empty", "\"\"", {""}},
        SplitCase{"backslashes_without_quote_kept", "a\\\\b", {"a\\\\b"}},
        SplitCase{"escaped_quote_literal", "a\\\"b", {"a\"b"}},
        SplitCase{"even_backslashes_before_quote_halved", "a\\\\\"b d\"", {"a\\b d"}},
        SplitCase{"doubled_quote_inside_quotes", "\"a\"\"b\"", {"a\"b"}},
        SplitCase{"trailing_blanks_add_nothing", "a b  \t ", {"a", "b"}},
        SplitCase{"tabs_separate", "\ta\t\"b\"", {"a", "b"}},
        SplitCase{"empty_line", "", {}},
        SplitCase{"blanks_only", "   ", {}},
        SplitCase{"four_backslashes_before_quote", "a\\\\\\\\\"b\"", {"a\\\\b"}},
        SplitCase{"unterminated_quote", "\"open", {"open"}},
        SplitCase{"trailing_backslash", "tail\\", {"tail\\"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandrel
