#pragma once

#include <tcl.h>

// Initialises package "rechan" 1.0 in interp: requires Tcl 8.4 or later and creates the `rechan`
// command. Returns TCL_OK, or TCL_ERROR with the package system's message.
extern "C" int Rechan_Init(Tcl_Interp* interp);
