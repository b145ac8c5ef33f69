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

// Moves to the next position; false when it lies beyond the range of long, and so beyond any
// limit: the loop is then over.
bool advance(LoopRange& range) {
  return !__builtin_add_overflow(range.position, range.step, &range.position);
}

}  // namespace

bool readLoopRange(Call& call, int count, Tcl_Obj* const words[], LoopRange& range) {
  long* const targets[] = {&range.position, &range.limit, &range.step};
  for (int i = 0; i < count && i < 3; ++i) {
    if (Tcl_ExprLongObj(call.interp, words[i], targets[i]) != TCL_OK) {
      call.fail();
      return false;
    }
  }
  return true;
}

int runLoop(Call& call, LoopRange& range, Tcl_Obj* body, bool storeAtEnd,
            bool (*store)(Call& call, long position, void* data), void* data) {
  do {
    if (!inRange(range)) {
      if (storeAtEnd && !store(call, range.position, data)) return call.errorCode();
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
