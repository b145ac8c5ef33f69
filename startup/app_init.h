#pragma once

#include <tcl.h>

namespace vandrel {

// Returns the interpreter library's executable name, spelled as on disk (see
// platform::spellExecutableNameAsOnDisk). When the library has none, it first sets it to the
// current directory joined with the global `argv0`.
const char* ensureExecutableName(Tcl_Interp* interp);

// The initialisation of the static package Vandrelboot, which the pre-init script loads into
// every interpreter: opens the executable's datafile read-only as storage exe, creates the boot's
// commands (createBootCommands) and evaluates boot.tcl from the archive's root at global level,
// or setup.tcl of the current directory when the archive has none (the build's first run of the
// bare executable).
int bootInterpreter(Tcl_Interp* interp);

// The application-initialisation routine handed to Tcl_Main: registers the static packages, names
// the per-user start-up file, installs the pre-init script, initialises the interpreter and
// redirects the startup script to a main.tcl inside the executable when one exists. Returns
// TCL_ERROR only when Tcl_Init fails; the interpreter result then holds the reason.
int appInit(Tcl_Interp* interp);

}  // namespace vandrel
