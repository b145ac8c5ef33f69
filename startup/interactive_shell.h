#pragma once

#include <tcl.h>

namespace vandrel {

// Runs the shell with line editing, history and completion when the main loop would start its
// own interactive loop on a terminal: no startup script, tcl_interactive set, standard input and
// output both terminals, and a build with a line editor. Like the main loop it first sources the
// start-up file, then reads commands until end of input and ends the process through the `exit`
// command; in that case it never returns. Otherwise it returns at once, having done nothing, and
// the main loop reads standard input as it always has.
void runLineEditingShell(Tcl_Interp* interp);

}  // namespace vandrel
