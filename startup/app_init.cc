#include "startup/app_init.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "binding/lodextcl.h"
#include "binding/tcl_private.h"
#include "startup/interactive_shell.h"
#include "startup/platform/process.h"
#include "startup/standard_channels.h"
#include "startup/static_packages.h"

namespace vandrel {
namespace {

// Runs inside Tcl_Init before the library's own initialisation: opens the executable's datafile,
// finds boot.tcl in the archive root (or reads setup.tcl from the current directory when there is
// none) and evaluates it at global level.
constexpr const char* kPreInitScript =
    "proc vandrelInit {} {\n"
    "rename vandrelInit {}\n"
    "load {} Lodextcl\n"
    "lodex::file open exe [info nameofexecutable] -readonly\n"
    "set n [lodex::select exe.dirs!0.files name boot.tcl]\n"
    "if {$n != \"\"} {\n"
    "set s [lodex::get exe.dirs!0.files!$n contents]\n"
    "if {![string length $s]} { error \"empty boot.tcl\" }\n"
    "catch {load {} zlib}\n"
    "if {[lodex::get exe.dirs!0.files!$n size] != [string length $s]} {\n"
    "set s [zlib decompress $s]\n"
    "}\n"
    "} else {\n"
    "set f [open setup.tcl]\n"
    "set s [read $f]\n"
    "close $f\n"
    "}\n"
    "uplevel #0 $s\n"
    "}\n"
    "vandrelInit";

// Yields the path of main.tcl in the executable's archive when it exists; otherwise ends with a
// top-level `continue`, which is not TCL_OK, so nothing is redirected. While the executable is
// mounted with the archive filesystem on its own storage, the file is looked up in the storage
// itself, as that filesystem would find it, so that starting does not need the filesystem's
// scripts.
constexpr const char* kRedirectScript =
    "if {[apply {{exe} {\n"
    "if {![catch {vfs::filesystem info $exe} mount] && $mount eq {::vfs::lodex::handler exe}} {\n"
    "return [expr {[lodex::select exe.dirs!0.files -count 1 -exact name main.tcl] ne {}}]\n"
    "}\n"
    "return [file isfile [file join $exe main.tcl]]\n"
    "}} [info nameofexe]]} {\n"
    "if {[info commands console] != {}} { console hide }\n"
    "set tcl_interactive 0\n"
    "incr argc\n"
    "set argv [linsert $argv 0 $argv0]\n"
    "set argv0 [file join [info nameofexe] main.tcl]\n"
    "} else continue\n";

// The main loop takes "-encoding NAME" before a startup script as its own option; main.tcl gets
// the command line's arguments unchanged, so the two words go back in front of argv.
void restoreEncodingOption(Tcl_Interp* interp, const std::string& encoding) {
  Tcl_Obj* argv = Tcl_GetVar2Ex(interp, "argv", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Obj* restored = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(restored);
  Tcl_ListObjAppendElement(nullptr, restored, Tcl_NewStringObj("-encoding", -1));
  Tcl_ListObjAppendElement(
      nullptr, restored, Tcl_NewStringObj(encoding.data(), static_cast<int>(encoding.size())));
  int count = 0;
  if (argv != nullptr && Tcl_ListObjAppendList(nullptr, restored, argv) == TCL_OK &&
      Tcl_ListObjLength(nullptr, restored, &count) == TCL_OK) {
    Tcl_SetVar2Ex(interp, "argv", nullptr, restored, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(count), TCL_GLOBAL_ONLY);
  }
  Tcl_DecrRefCount(restored);
}

// Makes the redirect script's result the startup script. Without a startup script the first
// argument that the redirect script added to argv is removed again.
void redirectToMainScript(Tcl_Interp* interp) {
  const char* encoding = nullptr;
  const bool hadStartupScript = Tcl_GetStartupScript(&encoding) != nullptr;
  const std::string scriptEncoding = encoding != nullptr ? encoding : "";
  if (Tcl_EvalEx(interp, kRedirectScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) return;
  Tcl_SetStartupScript(Tcl_GetObjResult(interp), nullptr);
  if (!hadStartupScript) {
    Tcl_EvalEx(interp, "incr argc -1; set argv [lrange $argv 1 end]", -1, TCL_EVAL_GLOBAL);
  } else if (!scriptEncoding.empty()) {
    restoreEncodingOption(interp, scriptEncoding);
  }
}

// The word that runs the tools the runtime carries, in place of a startup script: it does not begin
// with "-", which the shell keeps for itself, and no script is named so by accident. A script file
// of that name still runs as ./@tools.
constexpr std::string_view kToolsWord = "@tools";

// Runs lib/vandrel-tools/tools.tcl of the executable's archive when the startup script is the
// tools word; it finds its command in argv. A monopak's main.tcl has been made the startup script
// by then, so an application keeps its whole command line.
void redirectToTools(Tcl_Interp* interp) {
  Tcl_Obj* script = Tcl_GetStartupScript(nullptr);
  if (script == nullptr || std::string_view(Tcl_GetString(script)) != kToolsWord) return;
  if (Tcl_EvalEx(interp, "file join [info nameofexe] lib vandrel-tools tools.tcl", -1,
                 TCL_EVAL_GLOBAL) != TCL_OK) {
    return;
  }
  Tcl_Obj* tools = Tcl_GetObjResult(interp);
  Tcl_SetVar2Ex(interp, "argv0", nullptr, tools, TCL_GLOBAL_ONLY);
  Tcl_SetStartupScript(tools, nullptr);
}

// Tcl's exit, with every storage released first: an automatic commit that fails there (or failed
// when an interpreter was deleted) has been reported on standard error, and turns an exit status
// of 0 into 1, so that lost changes never end the process as a success.
void exitReleasingStorages(ClientData status) {
  int code = static_cast<int>(reinterpret_cast<intptr_t>(status));
  if (lodextcl::releaseAllWorkspaces() > 0 && code == 0) code = 1;
  // Tcl's own exit follows: exit handlers, flushing the channels, the process's end.
  Tcl_SetExitProc(nullptr);
  Tcl_Exit(code);
}

}  // namespace

const char* ensureExecutableName(Tcl_Interp* interp) {
  platform::spellExecutableNameAsOnDisk();
  const char* name = Tcl_GetNameOfExecutable();
  if (name != nullptr && *name != '\0') return name;
  Tcl_Obj* argv0 = Tcl_GetVar2Ex(interp, "argv0", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Obj* cwd = Tcl_FSGetCwd(interp);
  if (argv0 != nullptr && cwd != nullptr) {
    Tcl_Obj* joined = Tcl_FSJoinToPath(cwd, 1, &argv0);
    Tcl_IncrRefCount(joined);
    TclSetObjNameOfExecutable(joined, nullptr);
    Tcl_DecrRefCount(joined);
  }
  if (cwd != nullptr) Tcl_DecrRefCount(cwd);
  return Tcl_GetNameOfExecutable();
}

int appInit(Tcl_Interp* interp) {
  Tcl_SetExitProc(exitReleasingStorages);
  registerStaticPackages();
  declarePackages(interp);
  Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "~/vandrelrc.tcl", TCL_GLOBAL_ONLY);
  ensureExecutableName(interp);
  TclSetPreInitScript(kPreInitScript);
  if (Tcl_Init(interp) == TCL_ERROR) return TCL_ERROR;
  redirectToMainScript(interp);
  redirectToTools(interp);
  // Resetting the result first: it copies a pending error trace back into errorInfo and errorCode.
  Tcl_ResetResult(interp);
  Tcl_SetVar2(interp, "errorInfo", nullptr, "", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "errorCode", nullptr, "", TCL_GLOBAL_ONLY);
  deferStandardChannels(interp);
  // On a terminal the shell with line editing takes the main loop's place and ends the process.
  runLineEditingShell(interp);
  return TCL_OK;
}

}  // namespace vandrel
