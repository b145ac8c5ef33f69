// Tcl's private interfaces (tclInt.h, and tclCompile.h for what its compiler calls), for the few
// places that need them. On Windows Tcl's port header defines `exception` as the C runtime's
// `_exception`, which would rename std::exception in every C++ header read after it: the macro is
// dropped here.
#pragma once

#include <cstdlib>

#include <tclInt.h>
#include <tclCompile.h>

#undef exception

namespace lodextcl {

// True when the binding may reach into Tcl's private structures (CallFrame, Var, List): the
// headers compiled against and the library running are both of the Tcl they were written for,
// 8.6, and the environment does not set VANDREL_TCL_PUBLIC_ONLY (which the tests set to run the
// public path). Otherwise the same work goes through Tcl's public calls.
inline bool privateTclUsable() {
  constexpr int kMajor = 8;
  constexpr int kMinor = 6;
  static const bool usable = [] {
    int major = 0;
    int minor = 0;
    Tcl_GetVersion(&major, &minor, nullptr, nullptr);
    const char* forced = std::getenv("VANDREL_TCL_PUBLIC_ONLY");
    return TCL_MAJOR_VERSION == kMajor && TCL_MINOR_VERSION == kMinor && major == kMajor &&
           minor == kMinor && (forced == nullptr || *forced == '\0');
  }();
  return usable;
}

}  // namespace lodextcl
