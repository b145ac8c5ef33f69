#include "startup/pwb.h"

#include <string>

#include "binding/tcl_private.h"
#include "binding/native_name.h"
#include "startup/app_init.h"
#include "startup/platform/process.h"

namespace {

// The executable's name as the interpreter library knows it, in the system's form; empty when it
// has none.
std::string knownExecutableName() {
  const char* known = Tcl_GetNameOfExecutable();
  if (known == nullptr || *known == '\0') return {};
  Tcl_Obj* name = Tcl_NewStringObj(known, -1);
  Tcl_IncrRefCount(name);
  std::string native = lodextcl::nativeFileName(name).value_or("");
  Tcl_DecrRefCount(name);
  return native;
}

/*
 * librarypath ?path?
 *   Without an argument: returns the interpreter library's library path (a list).
 *   With a path: the library path becomes the one-element list holding that path, the initial
 *   encoding set-up and the executable-name discovery run again (so encodings below the new path
 *   become usable), and the result is empty. Further words are ignored.
 */
int libraryPathCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) {
    Tcl_SetObjResult(interp, TclGetLibraryPath());
    return TCL_OK;
  }
  // Discovery starts from the executable's own path: argv0 may name a script on this platform.
  // Without /proc (in a bare chroot, say) the name found at start-up is kept, in the system
  // encoding it was read in, which the encoding set-up below may change.
  std::string executable = vandrel::platform::executablePath();
  if (executable.empty()) executable = knownExecutableName();
  Tcl_Obj* path = Tcl_DuplicateObj(objv[1]);
  TclSetLibraryPath(Tcl_NewListObj(1, &path));
  TclpSetInitialEncodings();
  Tcl_FindExecutable(executable.c_str());
  vandrel::ensureExecutableName(interp);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

extern "C" int Pwb_Init(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "librarypath", libraryPathCommand, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "pwb", "1.1");
}
