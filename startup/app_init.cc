#include "startup/app_init.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "binding/lodextcl.h"
#include "binding/tcl_private.h"
#include "binding/messages.h"
#include "startup/archive_files.h"
#include "startup/interactive_shell.h"
#include "startup/platform/process.h"
#include "startup/standard_channels.h"
#include "startup/static_packages.h"
#include "startup/vfs_filesystem.h"

namespace vandrel {
namespace {

namespace msg = lodextcl::msg;

// Runs inside Tcl_Init before the library's own initialisation, in every interpreter: loads the
// static package whose initialisation boots the interpreter (bootInterpreter).
constexpr const char* kPreInitScript = "load {} Vandrelboot";

// The build's first run of the bare executable, whose archive holds no boot.tcl yet.
constexpr const char* kSetupScript =
    "apply {{} {set f [open setup.tcl]; set s [read $f]; close $f; uplevel #0 $s}}";

// Whether the executable's archive holds main.tcl. While the executable is mounted by the archive
// filesystem on its own storage, the file is looked up in the storage itself, as that filesystem
// would find it, so that starting does not need the filesystem's scripts.
bool archiveHoldsMainScript(Tcl_Interp* interp) {
  constexpr std::string_view kMain = "main.tcl";
  Tcl_Obj* exe = Tcl_NewStringObj(Tcl_GetNameOfExecutable(), -1);
  Tcl_IncrRefCount(exe);
  bool holds = false;
  if (mountedArchiveTag(exe) == "exe") {
    holds = findArchivedFile(interp, "exe", {&kMain, 1}).has_value();
  } else {
    Tcl_Obj* tail = Tcl_NewStringObj(kMain.data(), static_cast<int>(kMain.size()));
    Tcl_Obj* path = Tcl_FSJoinToPath(exe, 1, &tail);
    Tcl_IncrRefCount(path);
    Tcl_StatBuf* buf = Tcl_AllocStatBuf();
    holds = Tcl_FSStat(path, buf) == 0 && (Tcl_GetModeFromStat(buf) & S_IFMT) == S_IFREG;
    ckfree(buf);
    Tcl_DecrRefCount(path);
  }
  Tcl_DecrRefCount(exe);
  return holds;
}

// Makes main.tcl of the archive the startup script: yields its path, with argv0 and argv as the
// script sees them.
constexpr const char* kRedirectScript =
    "if {[info commands console] != {}} { console hide }\n"
    "set tcl_interactive 0\n"
    "incr argc\n"
    "set argv [linsert $argv 0 $argv0]\n"
    "set argv0 [file join [info nameofexe] main.tcl]\n";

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
  if (!archiveHoldsMainScript(interp) ||
      Tcl_EvalEx(interp, kRedirectScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    return;
  }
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

// Evaluates `words` as one command at global level; each word is a new value or one already held.
int evaluateWords(Tcl_Interp* interp, std::initializer_list<Tcl_Obj*> words) {
  std::vector<Tcl_Obj*> objv(words);
  for (Tcl_Obj* word : objv) Tcl_IncrRefCount(word);
  const int code =
      Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : objv) Tcl_DecrRefCount(word);
  return code;
}

Tcl_Obj* word(const char* text) { return Tcl_NewStringObj(text, -1); }

// The path of `names` below `base`, as `file join` makes it.
Tcl_Obj* joinedBelow(Tcl_Obj* base, std::initializer_list<const char*> names) {
  Tcl_Obj* parts = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(parts);
  Tcl_ListObjAppendElement(nullptr, parts, base);
  for (const char* name : names) Tcl_ListObjAppendElement(nullptr, parts, word(name));
  Tcl_Obj* joined = Tcl_FSJoinPath(parts, -1);
  Tcl_IncrRefCount(joined);
  Tcl_DecrRefCount(parts);
  return joined;
}

// Sets tcl_library to E/lib/tcl8.6 and tcl_libPath to it and E/lib, E being the executable's name
// as it reads now.
void setLibraryPaths(Tcl_Interp* interp) {
  Tcl_Obj* exe = word(Tcl_GetNameOfExecutable());
  Tcl_IncrRefCount(exe);
  const std::string version = std::string("tcl") + TCL_VERSION;
  Tcl_Obj* library = joinedBelow(exe, {"lib", version.c_str()});
  Tcl_Obj* lib = joinedBelow(exe, {"lib"});
  Tcl_Obj* paths[] = {library, lib};
  Tcl_SetVar2Ex(interp, "tcl_library", nullptr, library, TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "tcl_libPath", nullptr, Tcl_NewListObj(2, paths), TCL_GLOBAL_ONLY);
  Tcl_DecrRefCount(lib);
  Tcl_DecrRefCount(library);
  Tcl_DecrRefCount(exe);
}

// Mounts the executable at its own path with the archive filesystem, its datafile open read-only
// under the tag exe: the driver is handed the flags of every open and refuses changes (read-only
// file system), which could never be kept.
int mountArchive(Tcl_Interp* interp) {
  return evaluateWords(interp, {word("vfs::filesystem"), word("mount"), word("-openflags"),
                                word(Tcl_GetNameOfExecutable()),
                                word("::vfs::lodex::handler exe")});
}

// The hooks that run the filesystem's scripts at their first use: the mount's handler, and the
// library's auto-loading of a command they define, call loadDriver, which removes the hooks and
// evaluates the scripts.
constexpr const char* kDriverHooks = R"(namespace eval ::vfs::lodex {}
namespace eval ::lodexvfs {}
proc ::vfs::lodex::handler {args} {
    ::lodexvfs::loadDriver
    tailcall ::vfs::lodex::handler {*}$args
}
)";

// loadDriver's body; its arguments default to the scripts' cursors and the commands they define.
constexpr const char* kLoadDriver = R"(
    rename ::lodexvfs::loadDriver {}
    foreach name $commands {
        unset -nocomplain ::auto_index($name)
    }
    foreach row $scripts {
        set s [lodex::get $row contents]
        catch {set s [zlib decompress $s]}
        uplevel #0 $s
    }
)";

// Leaves the filesystem's scripts (their cursors in `scripts`) to be run at the first call of the
// mount's handler or of one of the `commands` they define.
int deferDriver(Tcl_Interp* interp, Tcl_Obj* scripts, Tcl_Obj* commands) {
  int count = 0;
  Tcl_Obj** names = nullptr;
  if (Tcl_ListObjGetElements(interp, commands, &count, &names) != TCL_OK) return TCL_ERROR;
  // One `array set` finds the array once; a set per command would look its name up each time.
  Tcl_Obj* entries = Tcl_NewListObj(0, nullptr);
  Tcl_Obj* loader = word("::lodexvfs::loadDriver");
  for (int i = 0; i < count; ++i) {
    Tcl_ListObjAppendElement(nullptr, entries, names[i]);
    Tcl_ListObjAppendElement(nullptr, entries, loader);
  }
  if (evaluateWords(interp, {word("array"), word("set"), word("::auto_index"), entries}) != TCL_OK ||
      Tcl_EvalEx(interp, kDriverHooks, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_Obj* defaults[] = {Tcl_NewListObj(0, nullptr), Tcl_NewListObj(0, nullptr)};
  Tcl_ListObjAppendElement(nullptr, defaults[0], word("scripts"));
  Tcl_ListObjAppendElement(nullptr, defaults[0], scripts);
  Tcl_ListObjAppendElement(nullptr, defaults[1], word("commands"));
  Tcl_ListObjAppendElement(nullptr, defaults[1], commands);
  return evaluateWords(interp, {word("proc"), word("::lodexvfs::loadDriver"),
                                Tcl_NewListObj(2, defaults), word(kLoadDriver)});
}

// The first interpreter's part of the start: loads the vfs and rechan packages, leaves the
// filesystem's scripts to their first use (`commands` are the commands those scripts define),
// mounts the executable, takes the encodings from its archive with
// the system encoding following the locale (a code page without a table there keeps the identity
// encoding, replaced by the platform's usual single-byte one), and mounts the executable again
// under its name as it reads in that encoding, with tcl_library and tcl_libPath following it,
// when that name reads otherwise.
int mountExecutable(Tcl_Interp* interp, Tcl_Obj* commands) {
  if (evaluateWords(interp, {word("load"), word(""), word("vfs")}) != TCL_OK ||
      evaluateWords(interp, {word("load"), word(""), word("rechan")}) != TCL_OK ||
      evaluateWords(interp, {word("archiveRows"), word(Tcl_GetNameOfExecutable()), word("lib vfs"),
                             word("vfsUtils.tcl vfslib.tcl lodexvfs.tcl")}) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_Obj* scripts = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(scripts);
  const int deferred = deferDriver(interp, scripts, commands);
  Tcl_DecrRefCount(scripts);
  if (deferred != TCL_OK ||
      evaluateWords(interp, {word("namespace"), word("eval"), word("::lodexvfs"),
                             word("variable zstreamed 1")}) != TCL_OK ||
      mountArchive(interp) != TCL_OK) {
    return TCL_ERROR;
  }
  const std::string mountedAs = Tcl_GetNameOfExecutable();
  Tcl_Obj* library = Tcl_GetVar2Ex(interp, "tcl_library", nullptr, TCL_GLOBAL_ONLY);
  if (library == nullptr) return TCL_ERROR;
  Tcl_Obj* encodings = joinedBelow(library, {"encoding"});
  const int code =
      evaluateWords(interp, {word("encoding"), word("dirs"), Tcl_NewListObj(1, &encodings)});
  Tcl_DecrRefCount(encodings);
  if (code != TCL_OK || evaluateWords(interp, {word("load"), word(""), word("pwb")}) != TCL_OK ||
      evaluateWords(interp, {word("librarypath"), library}) != TCL_OK) {
    return TCL_ERROR;
  }
  if (std::string_view(Tcl_GetEncodingName(nullptr)) == "identity") {
#ifdef _WIN32
    Tcl_SetSystemEncoding(interp, "cp1252");
#else
    Tcl_SetSystemEncoding(interp, "iso8859-1");
#endif
  }
  // The executable's name may read differently in the new system encoding: it is mounted again
  // under the name as it reads now. A name that reads the same keeps its mount (the newest mount
  // point, as the filesystem normalized it).
  if (mountedAs == Tcl_GetNameOfExecutable()) return TCL_OK;
  if (evaluateWords(interp, {word("vfs::filesystem"), word("info")}) != TCL_OK) return TCL_ERROR;
  Tcl_Obj* newest = nullptr;
  if (Tcl_ListObjIndex(interp, Tcl_GetObjResult(interp), 0, &newest) != TCL_OK ||
      newest == nullptr ||
      evaluateWords(interp, {word("vfs::filesystem"), word("unmount"), newest}) != TCL_OK) {
    return TCL_ERROR;
  }
  setLibraryPaths(interp);
  return mountArchive(interp);
}

// The commands the start-up makes for the boot script, removed once the interpreter has started.
constexpr const char* kBootCommands[] = {"archiveRows", "sourceArchived", "initInterpreter"};

// tclInit's work, which the boot script hands to C, as compiling it would cost more than running
// it:
//   initInterpreter commands
// takes the script library from E/lib (E the executable), mounts E in the first interpreter (see
// mountExecutable; `commands` are the filesystem scripts' commands), evaluates config.tcl of the
// archive when it has one and the library's init.tcl as `source` would, then removes the boot's
// commands. Packages and modules are found where tclsh finds them, with the executable in place of
// tclsh's installation: inside it (its lib and lib/tcl8.6), in the lib folder beside the folder
// that holds it, and in the folders of TCLLIBPATH and of the TCL8_x_TM_PATH variables; the build
// host's package folder, compiled into Tcl, is no place of a copied runtime (tcl_pkgPath empty).
int initInterpreterCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "commands");
    return TCL_ERROR;
  }
  setLibraryPaths(interp);
  Tcl_UnsetVar2(interp, "tclDefaultLibrary", nullptr, TCL_GLOBAL_ONLY);
  // Only the main interpreter has tcl_rcFileName; the mount serves the whole process.
  if (Tcl_GetVar2Ex(interp, "tcl_rcFileName", nullptr, TCL_GLOBAL_ONLY) != nullptr &&
      mountExecutable(interp, objv[1]) != TCL_OK) {
    return TCL_ERROR;
  }
  if (evaluateWords(interp, {word("namespace"), word("eval"), word("::vfs"),
                             word("variable vandrel_version 1")}) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_Obj* exe = word(Tcl_GetNameOfExecutable());
  Tcl_IncrRefCount(exe);
  // config.tcl is optional, and an error in it is no error of the start.
  if (evaluateWords(interp, {word("sourceArchived"), exe, word("config.tcl")}) != TCL_OK) {
    Tcl_ResetResult(interp);
  }
  Tcl_SetVar2Ex(interp, "tcl_pkgPath", nullptr, Tcl_NewObj(), TCL_GLOBAL_ONLY);
  const std::string init = std::string("lib tcl") + TCL_VERSION + " init.tcl";
  const int code = evaluateWords(interp, {word("sourceArchived"), exe, word(init.c_str())});
  Tcl_DecrRefCount(exe);
  if (code != TCL_OK) return TCL_ERROR;
  for (const char* name : kBootCommands) Tcl_DeleteCommand(interp, name);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

int bootInterpreter(Tcl_Interp* interp) {
  if (Tcl_EvalEx(interp, "load {} Lodextcl", -1, TCL_EVAL_GLOBAL) != TCL_OK) return TCL_ERROR;
  Tcl_Obj* open = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(open);
  for (const char* word : {"lodex::file", "open", "exe", Tcl_GetNameOfExecutable(), "-readonly"}) {
    Tcl_ListObjAppendElement(nullptr, open, Tcl_NewStringObj(word, -1));
  }
  const int opened = Tcl_EvalObjEx(interp, open, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(open);
  if (opened != TCL_OK) return TCL_ERROR;
  createBootCommands(interp);
  Tcl_CreateObjCommand(interp, "initInterpreter", initInterpreterCommand, nullptr, nullptr);
  constexpr std::string_view kBoot = "boot.tcl";
  const std::optional<ArchivedFile> boot = findArchivedFile(interp, "exe", {&kBoot, 1});
  if (!boot) return Tcl_EvalEx(interp, kSetupScript, -1, TCL_EVAL_GLOBAL);
  // The filesystem's scripts, run later, inflate with the zlib command.
  Tcl_EvalEx(interp, "load {} zlib", -1, TCL_EVAL_GLOBAL);
  const std::optional<std::string> data = archivedData(*boot);
  if (!data) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s%s\"", msg::kNoInflate, kBoot.data()));
    return TCL_ERROR;
  }
  if (data->empty()) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kEmptyBoot, -1));
    return TCL_ERROR;
  }
  const std::string text = sourceText(*data);
  return Tcl_EvalEx(interp, text.data(), static_cast<int>(text.size()), TCL_EVAL_GLOBAL);
}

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
