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

// A command's context belongs to the interpreter that created it: invoking the command's
// procedure on behalf of another interpreter is refused before anything else is checked.
TEST_F(LodextclTest, ACommandCalledForAnotherInterpreterIsRefused) {
  Tcl_CmdInfo info;
  ASSERT_TRUE(Tcl_GetCommandInfo(interp_, "lodex::get", &info));
  Tcl_Interp* other = Tcl_CreateInterp();
  Tcl_Obj* word = Tcl_NewStringObj("lodex::get", -1);
  Tcl_IncrRefCount(word);
  EXPECT_EQ(info.objProc(info.objClientData, other, 1, &word), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(other), "Initialization error in dispatcher");
  Tcl_DecrRefCount(word);
  Tcl_DeleteInterp(other);
}

TEST_F(LodextclTest, DeletingTheInterpreterReleasesItsStorages) {
  EXPECT_EQ(eval("lodex::file open db; lodex::row append db.v a 1"), "db.v!0");
  Tcl_Interp* second = Tcl_CreateInterp();
  ASSERT_EQ(Lodextcl_Init(second), TCL_OK);
  // Each interpreter has a workspace of its own.
  EXPECT_EQ(Tcl_Eval(second, "lodex::file open"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(second), "");
  Tcl_DeleteInterp(second);
  EXPECT_EQ(eval("lodex::file open"), "db {}");
}

}  // namespace
