#pragma once

#include <tcl.h>

// Initialises package Lodextcl 2.4.9.7 in an interpreter: creates the workspace on the first load
// (kept on later loads) and the ten lodex:: commands.
extern "C" int Lodextcl_Init(Tcl_Interp* interp);
