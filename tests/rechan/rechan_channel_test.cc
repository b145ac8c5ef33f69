/*
 * Tests the rechan command: Rechan_Init provides package rechan 1.0 and the command. A channel
 * made by `rechan` belongs to the interpreter that created it. Deleting that interpreter closes
 * the channel, releases what the channel holds and stops its timers. A channel registered in a
 * second interpreter then fails its reads but can still be closed.
 */
#include "rechan/rechan_command.h"

#include <gtest/gtest.h>

#include "tests/support/tcl_interpreter.h"

namespace vandrel {
namespace {

using tests::TclInterpreter;

TEST(RechanInit, provides_rechan_1_0_and_the_command) {
  TclInterpreter tcl;
  ASSERT_EQ(Rechan_Init(tcl.get()), TCL_OK);
  EXPECT_EQ(tcl.eval("package present rechan"), "1.0");
  EXPECT_EQ(tcl.eval("info commands rechan"), "rechan");
}

TEST(RechanChannel, deleting_the_interpreter_closes_its_channels_and_their_timers) {
  TclInterpreter tcl;
  ASSERT_EQ(Rechan_Init(tcl.get()), TCL_OK);
  // The test keeps its own reference, so the prefix survives the interpreter and its count shows
  // what the channel still holds.
  Tcl_Obj* prefix = Tcl_NewStringObj("handler with words", -1);
  Tcl_IncrRefCount(prefix);
  Tcl_Obj* words[] = {Tcl_NewStringObj("rechan", -1), prefix, Tcl_NewIntObj(6)};
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  ASSERT_EQ(Tcl_EvalObjv(tcl.get(), 3, words, TCL_EVAL_GLOBAL), TCL_OK);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  const std::string channel = Tcl_GetStringResult(tcl.get());
  // A wanted direction keeps a timer pending until the channel closes.
  EXPECT_EQ(tcl.eval("fileevent " + channel + " writable {set x 1}"), "");
  // The channel holds references to the prefix while it is open.
  EXPECT_GT(prefix->refCount, 1);

  tcl.release();
  // Deleting the interpreter closed the channel, which dropped every reference except the test's.
  EXPECT_EQ(prefix->refCount, 1);
  // Waits and drains every pending event, so a timer left behind by the closed channel would fire
  // here.
  Tcl_Sleep(20);
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
  }
  Tcl_DecrRefCount(prefix);
}

TEST(RechanChannel, a_channel_that_outlives_its_interpreter_fails_its_operations) {
  TclInterpreter maker;
  TclInterpreter user;
  ASSERT_EQ(Rechan_Init(maker.get()), TCL_OK);
  EXPECT_EQ(maker.eval("proc handler {op args} {return abc}"), "");
  const std::string channel = maker.eval("rechan handler 2");
  // Registering the channel in a second interpreter lets it outlive the one that made it.
  Tcl_RegisterChannel(user.get(), Tcl_GetChannel(maker.get(), channel.c_str(), nullptr));
  EXPECT_EQ(user.eval("read " + channel + " 3"), "abc");

  maker.release();
  // After its creator is gone, a read fails with "bad file number", but close below still
  // succeeds.
  EXPECT_EQ(user.eval("read " + channel + " 3"),
            "error: error reading \"" + channel + "\": bad file number");
  EXPECT_EQ(user.eval("close " + channel), "");
}

}  // namespace
}  // namespace vandrel
