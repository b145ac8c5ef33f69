#pragma once

#include <tcl.h>

// Initialises package `pwb` 1.1 in an interpreter: creates the `librarypath` command.
extern "C" int Pwb_Init(Tcl_Interp* interp);
