/*
 * Checks how Field turns a bracketed column description into a tree of named, typed columns and
 * how DescribeFields and DescribeField print it back. The round trips show the normalisations: a
 * missing type becomes S, type letters are upper-cased, any further characters are dropped, M
 * prints as B, a name repeated in any letter case keeps its first type, and an unclosed bracket is
 * closed. Further tests check that a recursive ^ subview takes its enclosing node's columns, and
 * that the Field constructor stops the position just after one field.
 */
#include "engine/table/field.h"

#include <gtest/gtest.h>

#include <string>

namespace lodex {
namespace {

// Parse reads a whole root list, so the description is wrapped in brackets first; the result is
// dereferenced without a null check.
std::string Normalise(const std::string& description) {
  return DescribeFields(*Field::Parse("[" + description + "]"));
}

struct RoundTrip {
  const char* name;
  const char* text;
  const char* printed;
};

class FieldRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each case compares the printed form after one parse with the expected text.
TEST_P(FieldRoundTrip, parse_then_print_normalises) {
  EXPECT_EQ(Normalise(GetParam().text), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, FieldRoundTrip,
    ::testing::Values(
        RoundTrip{"recursive_subview", "title,size:I,node[weight:F,kids[^]]",
                  "title:S,size:I,node[weight:F,kids[^]]"},
        RoundTrip{"duplicate_name_keeps_first", "size:i,SIZE:S", "size:I"},
        RoundTrip{"missing_type_is_text", "size:i,name", "size:I,name:S"},
        RoundTrip{"nested_views", "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]",
                  "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]"},
        RoundTrip{"memo_prints_as_bytes", "memo:M", "memo:B"},
        RoundTrip{"letters_are_upper_cased_and_the_rest_ignored", "odd:q,x:Iextra", "odd:Q,x:I"},
        RoundTrip{"empty_subview", "empty[],full[a:L]", "empty[],full[a:L]"},
        RoundTrip{"missing_bracket", "open[a:D,b", "open[a:D,b:S]"},
        RoundTrip{"empty_text", "", ""},
        RoundTrip{"duplicates_in_and_out_of_subviews", "a,b[x:I,X:S,y:F],A:I", "a:S,b[x:I,y:F]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The outer brackets make the root, whose three columns are title, size and node.
TEST(Field, recursive_subview_takes_the_columns_of_the_enclosing_node) {
  auto root = Field::Parse("[title,size:I,node[weight:F,kids[^]]]");
  ASSERT_EQ(root->ColumnCount(), 3);
  const Field& node = root->Column(2);
  EXPECT_EQ(node.Type(), 'V');
  ASSERT_EQ(node.ColumnCount(), 2);
  const Field& kids = node.Column(1);
  EXPECT_EQ(kids.Name(), "kids");
  EXPECT_EQ(kids.Type(), 'V');
  // kids is recursive: its holder is node itself, and it reports node's two columns, weight and
  // kids.
  EXPECT_TRUE(kids.IsRecursive());
  EXPECT_EQ(&kids.Holder(), &node);
  EXPECT_EQ(kids.ColumnCount(), 2);
  EXPECT_EQ(kids.Column(0).Name(), "weight");
  EXPECT_EQ(kids.Column(0).Type(), 'F');
}

// The constructor advances pos in place, up to but not past the next separator, so the caller
// steps over the comma before the next field.
TEST(Field, parsing_advances_past_one_field_only) {
  const std::string text = "a[b:I],c:F";
  std::size_t pos = 0;
  Field first(text, pos, nullptr);
  EXPECT_EQ(DescribeField(first, false), "a[b:I]");
  EXPECT_EQ(text[pos], ',');
  ++pos;
  Field second(text, pos, nullptr);
  EXPECT_EQ(DescribeField(second, true), "?:F");
  // The second parse consumes "c:F" up to the end of the text.
  EXPECT_EQ(pos, text.size());
}

TEST(Field, duplicate_names_keep_the_first_type) {
  auto root = Field::Parse("[size:i,SIZE:S]");
  ASSERT_EQ(root->ColumnCount(), 1);
  EXPECT_EQ(root->Column(0).Name(), "size");
  EXPECT_EQ(root->Column(0).Type(), 'I');
}

}  // namespace
}  // namespace lodex
