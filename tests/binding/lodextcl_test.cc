#include "binding/lodextcl.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/workspace.h"
#include "tests/support/tcl_interpreter.h"

namespace {

class LodextclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Lodextcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }

  std::string eval(const char* script) { return tcl_.eval(script); }

  // The cursor value's parse; it stays with the value until the value is converted again.
  const lodextcl::ObjectPath& parseOf(Tcl_Obj* cursor) {
    return *lodextcl::toCursor(*lodextcl::Workspace::of(interp_), cursor).path;
  }

  vandrel::tests::TclInterpreter tcl_;
  Tcl_Interp* const interp_ = tcl_.get();
};

// A command's context, like a view object, belongs to the interpreter that created it: invoking
// the command's procedure on behalf of another interpreter is refused before anything else is
// checked.
TEST_F(LodextclTest, ACommandCalledForAnotherInterpreterIsRefused) {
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

TEST_F(LodextclTest, DeletingTheInterpreterReleasesItsStorages) {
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

// Rows inserted or removed through a view object may move the subviews that cached paths of
// its own storage lead into, so those are parsed again; the paths of other storages stay.
TEST_F(LodextclTest, RowsMovedThroughAViewObjectReparseOnlyThatStoragesPaths) {
  eval("foreach tag {a b} {"
       "  lodex::file open $tag; lodex::view layout $tag.v {n:I {sub {x:I}}};"
       "  lodex::view size $tag.v 3 }");
  eval("set o [lodex::view open a.v]");
  for (const char* change : {"$o insert 0 n 9", "$o delete 0", "$o size 5"}) {
    Tcl_Obj* intoA = Tcl_NewStringObj("a.v!2.sub!0", -1);
    Tcl_Obj* intoB = Tcl_NewStringObj("b.v!2.sub!0", -1);
    Tcl_IncrRefCount(intoA);
    Tcl_IncrRefCount(intoB);
    const lodextcl::ObjectPath& pathA = parseOf(intoA);
    const lodextcl::ObjectPath& pathB = parseOf(intoB);
    ASSERT_TRUE(pathA.isCurrent() && pathB.isCurrent()) << change;
    eval(change);
    EXPECT_FALSE(pathA.isCurrent()) << change;
    EXPECT_TRUE(pathB.isCurrent()) << change;
    Tcl_DecrRefCount(intoA);
    Tcl_DecrRefCount(intoB);
  }
}

// Every interpreter using the binding runs on the thread that loaded it first.
TEST_F(LodextclTest, LoadingOnASecondThreadIsRefused) {
  int code = TCL_OK;
  std::string message;
  std::thread other([&] {
    Tcl_Interp* interp = Tcl_CreateInterp();
    code = Lodextcl_Init(interp);
    message = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    Tcl_FinalizeThread();  // frees the library's data for this thread
  });
  other.join();
  EXPECT_EQ(code, TCL_ERROR);
  EXPECT_EQ(message, "the lodex commands run on one thread: another thread loaded them first");
  EXPECT_EQ(eval("lodex::file open"), "");
}

}  // namespace
