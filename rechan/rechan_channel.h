#pragma once

#include <tcl.h>

namespace vandrel {

// Creates and registers in interp a channel named "rechan<N>" (N from one process-wide counter
// starting at 1) whose reads, writes, seeks and close are carried out by evaluating the command
// prefix `command` (a list) in interp. mode is the mask of permitted directions (TCL_READABLE,
// TCL_WRITABLE); other bits are ignored. The channel starts unbuffered and non-blocking, holds
// the command until it is closed, and frees its own state when closed. A callback that closes the
// channel fails the operation it serves; the channel then really closes once the event loop is
// idle. All its channels must be used from one thread.
Tcl_Channel createRechanChannel(Tcl_Interp* interp, Tcl_Obj* command, int mode);

}  // namespace vandrel
