// lodex::loop: iterating a cursor variable over a view.

#include "binding/tcl_private.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/script_loop.h"

namespace lodextcl {
namespace {

// first, limit and step from the words between the path and the body, where present.
int readRange(Call& call, Tcl_Obj* cursor, LoopRange& range) {
  range.limit = toCursor(call.interp, cursor).path->view().Size();
  if (!readLoopRange(call, call.objc - 4, call.objv + 3, range)) return call.errorCode();
  if (range.step == 0) return call.fail(msg::kZeroIncrement);
  return TCL_OK;
}

// The variable's cursor when the variable alone holds it and no trace watches the variable (or
// its array), so that it may change where it is; null otherwise. One lookup through the
// interpreter's variable records, where reading and writing by name would take two.
Tcl_Obj* cursorHeldByVariable(Call& call) {
  Var* array = nullptr;
  Var* var = TclObjLookupVarEx(call.interp, call.objv[1], nullptr, 0, nullptr, 0, 0, &array);
  if (var == nullptr || !TclIsVarScalar(var) || TclIsVarUndefined(var) || TclIsVarTraced(var) ||
      (array != nullptr && TclIsVarTraced(array)) || Tcl_IsShared(var->value.objPtr)) {
    return nullptr;
  }
  return var->value.objPtr;
}

// Stores the variable's cursor (copied when shared) at the given row.
bool storeCursorAt(Call& call, Tcl_WideInt position, void*) {
  if (Tcl_Obj* held = cursorHeldByVariable(call); held != nullptr) {
    toCursor(call.interp, held);
    setCursorRow(held, static_cast<int>(position));
    return true;
  }
  Tcl_Obj* value = Tcl_ObjGetVar2(call.interp, call.objv[1], nullptr, TCL_LEAVE_ERR_MSG);
  if (value == nullptr) {
    call.fail();
    return false;
  }
  if (Tcl_IsShared(value)) value = Tcl_DuplicateObj(value);
  Tcl_IncrRefCount(value);
  toCursor(call.interp, value);
  setCursorRow(value, static_cast<int>(position));
  const bool stored =
      Tcl_ObjSetVar2(call.interp, call.objv[1], nullptr, value, TCL_LEAVE_ERR_MSG) != nullptr;
  Tcl_DecrRefCount(value);
  if (!stored) call.fail();
  return stored;
}

}  // namespace

/*
 * lodex::loop var ?path ?first ?limit ?step??? body
 *   Sets var to the path (when given), then runs body with var's cursor on rows first, first +
 *   step, ... while they are before limit (after it for a negative step). first, limit and step
 *   are expressions; their defaults are 0, the view's row count and 1. break and continue work
 *   as in Tcl loops; an error gets the body line added to errorInfo; return and other codes end
 *   the loop with that code. The variable keeps the cursor where the loop stopped.
 */
int loopCommand(Call& call) {
  Tcl_Obj* body = call.objv[call.objc - 1];
  if (call.objc > 3 &&
      Tcl_ObjSetVar2(call.interp, call.objv[1], nullptr, call.objv[2], TCL_LEAVE_ERR_MSG) ==
          nullptr) {
    return call.fail();
  }
  Tcl_Obj* cursor = Tcl_ObjGetVar2(call.interp, call.objv[1], nullptr, TCL_LEAVE_ERR_MSG);
  if (cursor == nullptr) return call.fail();
  LoopRange range;
  if (readRange(call, cursor, range) != TCL_OK) return call.errorCode();
  return runLoop(call, range, body, true, storeCursorAt, nullptr);
}

}  // namespace lodextcl
