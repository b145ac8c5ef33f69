#pragma once

#include <tcl.h>

namespace vandrel {

// Makes the program's statically linked packages available to every interpreter of the process,
// in a fixed order; each is initialised later, per interpreter, by `load {} <name>`.
void registerStaticPackages();

// Declares in interp the packages the program carries whatever its archive holds: vandrel, the
// runtime itself at its release version, and sqlite3, linked in and loaded at its first require.
void declarePackages(Tcl_Interp* interp);

}  // namespace vandrel
