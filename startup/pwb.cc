#include "startup/pwb.h"

#include <string>

#include <tclInt.h>

#include "startup/app_init.h"

namespace {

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
  Tcl_Obj* path = Tcl_DuplicateObj(objv[1]);
  TclSetLibraryPath(Tcl_NewListObj(1, &path));
  TclpSetInitialEncodings();
  // Discovery starts from the executable's own path: argv0 may name a script on this platform.
  // Without /proc (in a bare chroot, say) the name found at start-up is kept.
  std::string executable = vandrel::executablePath();
  const char* known = Tcl_GetNameOfExecutable();
  if (executable.empty() && known != nullptr) executable = known;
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
