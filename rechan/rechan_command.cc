#include "rechan/rechan_command.h"

#include "rechan/rechan_channel.h"

namespace {

/*
 * rechan command mode
 *   Creates a channel whose operations call the command prefix `command` (a list) with the words
 *   read, write, seek or close, the channel name and the operation's arguments. mode is the mask
 *   of permitted directions (2 readable, 4 writable; other bits are ignored). Result: the new
 *   channel's name, "rechan<N>".
 *   Nothing is created when the arguments are refused.
 */
int rechanCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "command mode");
    return TCL_ERROR;
  }
  int length;
  int mode;
  if (Tcl_ListObjLength(interp, objv[1], &length) != TCL_OK ||
      Tcl_GetIntFromObj(interp, objv[2], &mode) != TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_Channel channel = vandrel::createRechanChannel(interp, objv[1], mode);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(Tcl_GetChannelName(channel), -1));
  return TCL_OK;
}

}  // namespace

extern "C" int Rechan_Init(Tcl_Interp* interp) {
  if (Tcl_PkgRequire(interp, "Tcl", "8.4", 0) == nullptr) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "::rechan", rechanCommand, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "rechan", "1.0");
}
