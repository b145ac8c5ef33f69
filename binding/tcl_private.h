// Tcl's private interfaces (tclInt.h, and tclCompile.h for what its compiler calls), for the few
// places that need them. On Windows Tcl's port header defines `exception` as the C runtime's
// `_exception`, which would rename std::exception in every C++ header read after it: the macro is
// dropped here.
#pragma once

#include <tclInt.h>
#include <tclCompile.h>

#undef exception

namespace lodextcl {

// True when the binding may reach into Tcl's private structures (CallFrame, Var, List): the
// headers compiled against and the library running are both of the Tcl they were written for,
// 8.6, and the environment does not set VANDREL_TCL_PUBLIC_ONLY (which the tests set to run the
// public path). Otherwise the same work goes through Tcl's public calls.
bool privateTclUsable();

}  // namespace lodextcl
