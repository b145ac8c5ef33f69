/*
 * Checks both conversions between a view description, with fields separated by commas and subviews
 * nested in brackets, and a Tcl layout list, where a subview is a braced pair of its name and its
 * own layout. The fixture turns a failed conversion into text, so an error can be expected like
 * any other result.
 */
#include "binding/layout_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/tcl_interpreter.h"

namespace lodextcl {
namespace {

class LayoutListTest : public ::testing::Test {
 protected:
  // The description of a layout list given as text; "!" and the message when it does not convert.
  std::string describe(const char* layout) {
    Tcl_Obj* list = Tcl_NewStringObj(layout, -1);
    Tcl_IncrRefCount(list);
    std::string fields;
    // The "!" prefix keeps an error apart from a description: for example "a {b" yields
    // "!unmatched open brace in list".
    if (!descriptionFromLayout(interp_, list, fields)) fields = "!" + std::string(Tcl_GetStringResult(interp_));
    Tcl_DecrRefCount(list);
    return fields;
  }

  vandrel::tests::TclInterpreter tcl_;
  Tcl_Interp* const interp_ = tcl_.get();
};

TEST_F(LayoutListTest, descriptions_become_layout_lists) {
  // A string field loses its ":S" in the layout, so "s:S" becomes "s", while "Sx:S,Sy" keeps both
  // names whole.
  const std::pair<const char*, const char*> cases[] = {
      {"a:I,b:S,sub[x:D]", "a:I b {sub {x:D}}"},
      {"name:S,parent:I,files[name:S,size:I,date:I,contents:B]",
       "name parent:I {files {name size:I date:I contents:B}}"},
      {"", ""},
      {"s:S", "s"},
      {"outer[inner[leaf:S],n:I]", "{outer {{inner {leaf}} n:I}}"},
      {"Sx:S,Sy", "Sx Sy"},
  };
  for (const auto& [description, layout] : cases) {
    EXPECT_EQ(layoutFromDescription(description), layout) << description;
  }
}

TEST_F(LayoutListTest, layout_lists_become_descriptions) {
  const std::pair<const char*, const char*> cases[] = {
      {"a:I b {sub {x:D}}", "a:I,b,sub[x:D]"},
      {"name parent:I {files {name size:I date:I contents:B}}",
       "name,parent:I,files[name,size:I,date:I,contents:B]"},
      {"", ""},
      {"{a:I ignored more}", "a:I[ignored]"},
      {"a {b", "!unmatched open brace in list"},
  };
  for (const auto& [layout, description] : cases) EXPECT_EQ(describe(layout), description) << layout;
}

TEST_F(LayoutListTest, a_round_trip_keeps_the_layout) {
  const char* layout = "a:I b {sub {x:D {deeper {y:L z}}}}";
  EXPECT_EQ(layoutFromDescription(describe(layout)), layout);
}

}  // namespace
}  // namespace lodextcl
