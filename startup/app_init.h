#pragma once

#include <tcl.h>

namespace vandrel {

// Returns the interpreter library's executable name, spelled as on disk (see
// platform::spellExecutableNameAsOnDisk). When the library has none, it first sets it to the
// current directory joined with the global `argv0`.
const char* ensureExecutableName(Tcl_Interp* interp);

// The application-initialisation routine handed to Tcl_Main: registers the static packages, names
// the per-user start-up file, installs the pre-init script, initialises the interpreter and
// redirects the startup script to a main.tcl inside the executable when one exists. Returns
// TCL_ERROR only when Tcl_Init fails; the interpreter result then holds the reason.
int appInit(Tcl_Interp* interp);

}  // namespace vandrel
