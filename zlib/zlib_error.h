#pragma once

#include <tcl.h>
#include <zlib.h>

namespace vandrel {

// Leaves the library's static text for a result code ("data error", "buffer error", ...) as the
// interpreter's whole error message and returns TCL_ERROR.
inline int zlibFailure(Tcl_Interp* interp, int code) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(zError(code), -1));
  return TCL_ERROR;
}

}  // namespace vandrel
