#include "binding/script_loop.h"

#include <cstdio>

#include "binding/command_context.h"
#include "binding/messages.h"

namespace lodextcl {
namespace {

bool inRange(const LoopRange& range) {
  return (range.position < range.limit && range.step > 0) ||
         (range.position > range.limit && range.step < 0);
}

// Moves to the next position; false when it lies beyond the 64-bit range, and so beyond any
// limit: the loop is then over.
bool advance(LoopRange& range) {
  return !__builtin_add_overflow(range.position, range.step, &range.position);
}

// Evaluates `expression` to a 64-bit integer, a floating-point result cut towards zero, as
// Tcl_ExprLongObj does for a long. False with the interpreter's error otherwise.
bool evaluateWide(Tcl_Interp* interp, Tcl_Obj* expression, Tcl_WideInt& value) {
  Tcl_Obj* result = nullptr;
  if (Tcl_ExprObj(interp, expression, &result) != TCL_OK) return false;
  double number = 0;
  bool ok = Tcl_GetWideIntFromObj(nullptr, result, &value) == TCL_OK;
  if (!ok && Tcl_GetDoubleFromObj(nullptr, result, &number) == TCL_OK) {
    ok = number >= -0x1p63 && number < 0x1p63;
    if (ok) value = static_cast<Tcl_WideInt>(number);
    else Tcl_SetObjResult(interp, Tcl_NewStringObj(msg::kIntegerTooLarge, -1));
  } else if (!ok) {
    Tcl_GetWideIntFromObj(interp, result, &value);  // leaves the reason in the result
  }
  Tcl_DecrRefCount(result);
  return ok;
}

}  // namespace

bool readLoopRange(Call& call, int count, Tcl_Obj* const words[], LoopRange& range) {
  Tcl_WideInt* const targets[] = {&range.position, &range.limit, &range.step};
  for (int i = 0; i < count && i < 3; ++i) {
    if (!evaluateWide(call.interp, words[i], *targets[i])) {
      call.fail();
      return false;
    }
  }
  return true;
}

int runLoop(Call& call, LoopRange& range, Tcl_Obj* body, StorePosition store,
            StorePosition storeAtEnd, void* data) {
  do {
    if (!inRange(range)) {
      if (storeAtEnd != nullptr && !storeAtEnd(call, range.position, data)) {
        return call.errorCode();
      }
      break;
    }
    if (!store(call, range.position, data)) return call.errorCode();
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
