#pragma once

#include <tcl.h>

namespace vandrel {

// Gives the standard channels the encoding they would have if the script were the first to use
// a channel, as when the interpreter's shell runs a script: Tcl creates stdin, stdout and stderr,
// with the system encoding of that moment, when an interpreter first uses any channel, and
// start-up has used channels (reading setup.tcl, or files of the executable's own archive) before
// the script could set `encoding system`.
//
// When the interpreter's channels are only the standard ones, they are withdrawn from it (they
// stay open) and take the current system encoding; until the script's first channel use brings
// them back, every `encoding system` change the script makes is passed on to them. A channel on a
// Windows console keeps the encoding Tcl gave it, as it holds characters rather than bytes. Called
// once, at the end of a successful start-up, whether or not the start-up used a channel.
void deferStandardChannels(Tcl_Interp* interp);

}  // namespace vandrel
