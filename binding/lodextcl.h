#pragma once

#include <tcl.h>

// Initialises package Lodextcl 2.4.9.7 in an interpreter: creates the workspace on the first load
// (kept on later loads) and the twelve lodex:: commands.
extern "C" int Lodextcl_Init(Tcl_Interp* interp);

namespace lodextcl {

// Destroys the workspace of every interpreter, as their exit handlers would, releasing every
// storage. Returns the number of automatic commits at release that failed in this process, now or
// when an interpreter was deleted earlier; each was reported on standard error. For the program's
// exit, which must not report success when changes were lost.
int releaseAllWorkspaces();

}  // namespace lodextcl
