// lodex::cursor: keeping a cursor in a script variable and moving it.

#include <cstdint>
#include <cstring>

#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/object_path.h"
#include "binding/object_types.h"

namespace lodextcl {
namespace {

enum Subcommand { kCreate, kPosition, kIncr };
constexpr const char* kSubcommands[] = {"create", "position", "incr", nullptr};

// An integer, or the exact word "end" for the last row of the cursor's view, which a refused
// path does not have.
int readIndex(Call& call, Tcl_Obj* word, Tcl_Obj* cursor, int& index) {
  if (std::strcmp(Tcl_GetString(word), "end") == 0) {
    const ObjectPath* path = usablePath(call, cursor);
    if (path == nullptr) return call.errorCode();
    index = path->view().Size() - 1;
    return TCL_OK;
  }
  if (Tcl_GetIntFromObj(call.interp, word, &index) != TCL_OK) return call.fail();
  return TCL_OK;
}

// Cursor rows are 32-bit and move without range checks: a step past either end of that range
// wraps around, as a path's row number does (atoiOf), instead of overflowing.
int steppedRow(int row, int step) {
  return static_cast<int>(static_cast<uint32_t>(row) + static_cast<uint32_t>(step));
}

// Moves the (unshared) cursor value as the subcommand says and stores it in the variable.
int moveCursor(Call& call, int subcommand, Tcl_Obj* value, int indexWord) {
  const CursorValue cursor = toCursor(call.workspace, value);
  if (subcommand == kPosition && indexWord >= call.objc) {
    Tcl_SetObjResult(call.interp, Tcl_NewIntObj(cursor.row));
    return TCL_OK;
  }
  int index = subcommand == kIncr ? 1 : 0;
  if (indexWord < call.objc &&
      readIndex(call, call.objv[indexWord], value, index) != TCL_OK) {
    return call.errorCode();
  }
  setCursorRow(value, subcommand == kIncr ? steppedRow(cursor.row, index) : index);
  Tcl_Obj* stored = Tcl_ObjSetVar2(call.interp, call.objv[2], nullptr, value, TCL_LEAVE_ERR_MSG);
  if (stored == nullptr) return call.fail();
  Tcl_SetObjResult(call.interp, stored);
  return TCL_OK;
}

}  // namespace

/*
 * lodex::cursor option var ?arg? ?arg?
 *   create var ?path? ?index?   stores a cursor on the path (or a new temporary row) at index
 *                               (default 0)
 *   position var ?index?        without index: the cursor's row index; with one: moves there
 *   incr var ?step?             moves the cursor by step (default 1)
 * An index is an integer or "end" (the view's last row); no range test is made. Result: the new
 * cursor value.
 */
int cursorCommand(Call& call) {
  int subcommand = 0;
  if (!lookUpWord(call, call.objv[1], kSubcommands, subcommand)) return call.errorCode();
  Tcl_Obj* value = nullptr;
  int indexWord = 3;
  if (subcommand != kCreate) {
    value = Tcl_ObjGetVar2(call.interp, call.objv[2], nullptr, TCL_LEAVE_ERR_MSG);
    if (value == nullptr) return call.fail();
  } else if (call.objc > 3) {
    value = call.objv[3];
    indexWord = 4;
  } else {
    value = newCursorObj(newTemporaryRowPath(call.workspace), 0);
  }
  if (Tcl_IsShared(value)) value = Tcl_DuplicateObj(value);
  Tcl_IncrRefCount(value);
  const int code = moveCursor(call, subcommand, value, indexWord);
  Tcl_DecrRefCount(value);
  return code;
}

}  // namespace lodextcl
