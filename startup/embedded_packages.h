#pragma once

#include <tcl.h>

// Initialisers of the packages whose shared objects are embedded in the executable: each loads its
// library from memory (once per process, no file written) and runs the library's own initialiser.
// On failure the interpreter result names what failed.
extern "C" int Vfs_Init(Tcl_Interp* interp);
extern "C" int Itcl_Init(Tcl_Interp* interp);
