// lodex::loop: iterating a cursor variable over a view.

#include <cstdio>

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"

namespace lodextcl {
namespace {

struct LoopRange {
  long position = 0;
  long limit = 0;
  long step = 1;
};

// first, limit and step from the words between the path and the body, where present.
int readRange(Call& call, Tcl_Obj* cursor, LoopRange& range) {
  range.limit = toCursor(call.interp, cursor).path->view().Size();
  long* const targets[] = {&range.position, &range.limit, &range.step};
  for (int word = 3; word < call.objc - 1; ++word) {
    if (Tcl_ExprLongObj(call.interp, call.objv[word], targets[word - 3]) != TCL_OK) {
      return call.fail();
    }
  }
  if (range.step == 0) return call.fail(msg::kZeroIncrement);
  return TCL_OK;
}

// Stores the variable's cursor (copied when shared) at the given row.
int storeCursorAt(Call& call, long position) {
  Tcl_Obj* value = Tcl_ObjGetVar2(call.interp, call.objv[1], nullptr, TCL_LEAVE_ERR_MSG);
  if (value == nullptr) return call.fail();
  if (Tcl_IsShared(value)) value = Tcl_DuplicateObj(value);
  Tcl_IncrRefCount(value);
  toCursor(call.interp, value);
  setCursorRow(value, static_cast<int>(position));
  const bool stored =
      Tcl_ObjSetVar2(call.interp, call.objv[1], nullptr, value, TCL_LEAVE_ERR_MSG) != nullptr;
  Tcl_DecrRefCount(value);
  return stored ? TCL_OK : call.fail();
}

bool inRange(const LoopRange& range) {
  return (range.position < range.limit && range.step > 0) ||
         (range.position > range.limit && range.step < 0);
}

// Moves to the next position; false when it lies beyond the range of long, and so beyond any
// limit: the loop is then over.
bool advance(LoopRange& range) {
  return !__builtin_add_overflow(range.position, range.step, &range.position);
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
  do {
    if (storeCursorAt(call, range.position) != TCL_OK) return call.errorCode();
    if (!inRange(range)) break;
    const int code = Tcl_EvalObjEx(call.interp, body, 0);
    if (code == TCL_OK || code == TCL_CONTINUE) continue;
    if (code == TCL_BREAK) break;
    if (code == TCL_ERROR) {
      char line[64];
      std::snprintf(line, sizeof line, msg::kLoopBodyLine, Tcl_GetErrorLine(call.interp));
      Tcl_AddErrorInfo(call.interp, line);
    }
    return code;
  } while (advance(range));
  Tcl_ResetResult(call.interp);
  return TCL_OK;
}

}  // namespace lodextcl
