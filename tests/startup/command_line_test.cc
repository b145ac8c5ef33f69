#include "startup/command_line.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

struct SplitCase {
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
        SplitCase{"a   b", {"a", "b"}},
        SplitCase{"\"a b\" d", {"a b", "d"}},
        SplitCase{"\"\"", {""}},
        SplitCase{"a\\\\b", {"a\\\\b"}},
        SplitCase{"a\\\"b", {"a\"b"}},
        SplitCase{"a\\\\\"b d\"", {"a\\b d"}},
        SplitCase{"\"a\"\"b\"", {"a\"b"}},
        SplitCase{"a b  \t ", {"a", "b"}},
        SplitCase{"\ta\t\"b\"", {"a", "b"}},
        SplitCase{"", {}},
        SplitCase{"   ", {}},
        SplitCase{"a\\\\\\\\\"b\"", {"a\\\\b"}},
        SplitCase{"\"open", {"open"}},
        SplitCase{"tail\\", {"tail\\"}}));

}  // namespace
}  // namespace vandrel
