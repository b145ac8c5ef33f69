// Tcl's private interfaces (tclInt.h, and tclCompile.h for what its compiler calls), for the few
// places that need them. On Windows Tcl's port header defines `exception` as the C runtime's
// `_exception`, which would rename std::exception in every C++ header read after it: the macro is
// dropped here.
#pragma once

#include <tclInt.h>
#include <tclCompile.h>

#undef exception
