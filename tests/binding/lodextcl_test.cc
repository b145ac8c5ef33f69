#include "binding/lodextcl.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/tcl_interpreter.h"

namespace {

class LodextclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Lodextcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }

  std::string eval(const char* script) { return tcl_.eval(script); }

  vandrel::tests::TclInterpreter tcl_;
  Tcl_Interp* const interp_ = tcl_.get();
};

// A command's context, like a view object, belongs to the interpreter that created it: invoking
// the command's procedure on behalf of another interpreter is refused before anything else is
// checked.
TEST_F(LodextclTest, a_command_called_for_another_interpreter_is_refused) {
  const std::string object = eval("lodex::view new");
  Tcl_Interp* other = Tcl_CreateInterp();
  for (const std::string& command : {std::string("lodex::get"), object}) {
    Tcl_CmdInfo info;
    ASSERT_TRUE(Tcl_GetCommandInfo(interp_, command.c_str(), &info)) << command;
    Tcl_Obj* words[] = {Tcl_NewStringObj(command.c_str(), -1), Tcl_NewStringObj("size", -1)};
    for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
    EXPECT_EQ(info.objProc(info.objClientData, other, 2, words), TCL_ERROR) << command;
    EXPECT_STREQ(Tcl_GetStringResult(other), "Initialization error in dispatcher") << command;
    for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  }
  Tcl_DeleteInterp(other);
}

TEST_F(LodextclTest, deleting_the_interpreter_releases_its_storages) {
  EXPECT_EQ(eval("lodex::file open db; lodex::view layout db.v a; lodex::row append db.v a 1"),
            "db.v!0");
  Tcl_Interp* second = Tcl_CreateInterp();
  ASSERT_EQ(Lodextcl_Init(second), TCL_OK);
  // Each interpreter has a workspace of its own.
  EXPECT_EQ(Tcl_Eval(second, "lodex::file open"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(second), "");
  Tcl_DeleteInterp(second);
  EXPECT_EQ(eval("lodex::file open"), "db {}");
}

}  // namespace
