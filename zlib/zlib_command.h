#pragma once

#include <tcl.h>

// Initialises the package "zlib" in interp: replaces the interpreter's own `zlib` command by this
// package's command, which keeps the replaced command procedure and passes it the subcommands it
// does not handle itself (gzip, gunzip, push, stream). Provides "zlib" 1.1 unless some zlib package
// is already provided. Returns TCL_OK.
extern "C" int Zlib_Init(Tcl_Interp* interp);
