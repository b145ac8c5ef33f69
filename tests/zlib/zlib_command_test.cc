/*
 * Tests Zlib_Init, which puts this package's zlib command in place of the interpreter's own. The
 * tests check that a repeated init changes nothing, which package version is provided, that
 * foreign subcommands reach the replaced command, which is deleted once, and the errors given when
 * nothing was replaced. Each test uses its own TclInterpreter.
 */
#include "zlib/zlib_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tcl_interpreter.h"

namespace vandrel {
namespace {

using tests::TclInterpreter;

// The error names only this command's eight options, in table order, even when foreign subcommands
// are passed on.
constexpr const char* kBadOption =
    "error: bad option \"nosuch\": must be adler32, crc32, compress, deflate, decompress, inflate, "
    "sdecompress, or sinflate";

TEST(ZlibInit, replaces_the_interpreters_command_in_place_and_only_once) {
  TclInterpreter tcl;
  ASSERT_EQ(Zlib_Init(tcl.get()), TCL_OK);
  ASSERT_EQ(Zlib_Init(tcl.get()), TCL_OK);
  // A second init must not add a command, so the glob finds "zlib" alone.
  EXPECT_EQ(tcl.eval("info commands *zlib*"), "zlib");
  EXPECT_EQ(tcl.eval("zlib nosuch x"), kBadOption);
  EXPECT_EQ(tcl.eval("zlib gunzip [zlib gzip abc]"), "abc");
  EXPECT_EQ(tcl.eval("zlib crc32 abc"), "891568578");
}

TEST(ZlibInit, provides_version_1_1_only_when_no_zlib_package_is_present) {
  TclInterpreter tcl;
  const std::string own = tcl.eval("package present zlib");
  ASSERT_EQ(Zlib_Init(tcl.get()), TCL_OK);
  // An already present zlib package keeps its version.
  EXPECT_EQ(tcl.eval("package present zlib"), own);

  TclInterpreter bare;
  // With the package forgotten, init provides 1.1.
  bare.eval("package forget zlib");
  ASSERT_EQ(Zlib_Init(bare.get()), TCL_OK);
  EXPECT_EQ(bare.eval("package present zlib"), "1.1");
}

// A stand-in for the interpreter's own zlib command that records its calls and its deletion.
struct FakeZlib {
  std::vector<std::string> calls;
  int deletions = 0;

  // Records the words after the command name joined by blanks, and returns TCL_OK with an empty
  // result.
  static int command(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    std::string call;
    for (int i = 1; i < objc; ++i) call += std::string(i > 1 ? " " : "") + Tcl_GetString(objv[i]);
    static_cast<FakeZlib*>(data)->calls.push_back(call);
    return TCL_OK;
  }
  static void deleted(ClientData data) { ++static_cast<FakeZlib*>(data)->deletions; }
};

TEST(ZlibInit, passes_foreign_subcommands_to_the_replaced_command_and_deletes_it_once) {
  FakeZlib fake;
  TclInterpreter tcl;
  Tcl_CreateObjCommand(tcl.get(), "zlib", FakeZlib::command, &fake, FakeZlib::deleted);
  ASSERT_EQ(Zlib_Init(tcl.get()), TCL_OK);
  EXPECT_EQ(fake.deletions, 0);

  EXPECT_EQ(tcl.eval("zlib push gzip chan -level 9"), "");
  // "gu" abbreviates gunzip and none of this command's options, so it is passed on, while crc32
  // and the bad option stay here.
  EXPECT_EQ(tcl.eval("zlib gu data"), "");
  EXPECT_EQ(tcl.eval("zlib crc32 abc"), "891568578");
  EXPECT_EQ(tcl.eval("zlib nosuch x"), kBadOption);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"push gzip chan -level 9", "gu data"}));

  // The fake's delete procedure runs only when the interpreter is deleted, and then exactly once.
  tcl.release();
  EXPECT_EQ(fake.deletions, 1);
}

TEST(ZlibInit, without_a_command_to_replace_foreign_subcommands_are_bad_options) {
  TclInterpreter tcl;
  // With the interpreter's zlib removed there is nothing to pass gzip to, so gzip is a bad option.
  tcl.eval("rename zlib {}");
  ASSERT_EQ(Zlib_Init(tcl.get()), TCL_OK);
  EXPECT_EQ(tcl.eval("zlib gzip abc"),
            "error: bad option \"gzip\": must be adler32, crc32, compress, deflate, decompress, "
            "inflate, sdecompress, or sinflate");
}

}  // namespace
}  // namespace vandrel
