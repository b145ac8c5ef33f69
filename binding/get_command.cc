// lodex::get and lodex::set: reading and writing the values of one row.

#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"

namespace lodextcl {
namespace {

constexpr const char* kGetOptions[] = {"-size", nullptr};

// True when the word is the -size option (or an abbreviation of it). Only words starting with
// "-" can be, so property words never pay for the lookup's error message.
bool isSizeOption(Tcl_Interp* interp, Tcl_Obj* word) {
  if (Tcl_GetString(word)[0] != '-') return false;
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, word, kGetOptions, "option", 0, &index) == TCL_OK) return true;
  Tcl_ResetResult(interp);
  return false;
}

}  // namespace

/*
 * lodex::get cursor ?-size? ?prop ...?
 *   Reads the cursor's row. Without property words: a name/value list of every property except
 *   subviews; with one: that value alone; with several: the list of their values. With -size,
 *   stored sizes instead of values (-1 for a property the view lacks). A property the view lacks
 *   reads as its type's default. Fails when the row does not exist.
 */
int getCommand(Call& call) {
  CursorRow row = rowRef(call, call.objv[1], RowCheck::kExisting);
  if (call.failed()) return call.errorCode();
  int first = 2;
  const bool size = call.objc > 2 && isSizeOption(call.interp, call.objv[2]);
  if (size) ++first;
  return readRow(call, row, size, call.objc - first, call.objv + first);
}

/*
 * lodex::set cursor prop value ?prop value ...?
 *   Writes the pairs into the cursor's row, growing the view when the cursor points past its end.
 *   When a value does not convert, the view gets its former row count back (values already
 *   written into an existing row stay). A row the view cannot grow to (kMaxRows and beyond, or
 *   more rows than memory holds) fails with "view index is too large". With fewer than four
 *   words it is lodex::get. Result: the cursor word.
 */
int setCommand(Call& call) {
  if (call.objc < 4) return getCommand(call);
  const int before = toCursor(call.workspace, call.objv[1]).path->view().Size();
  CursorRow row = rowRef(call, call.objv[1], RowCheck::kExtend);
  if (call.failed()) return call.errorCode();
  if (setPairs(call, row, call.objc - 2, call.objv + 2) != TCL_OK) {
    row.view.SetSize(before);
    return call.errorCode();
  }
  Tcl_SetObjResult(call.interp, call.objv[1]);
  return TCL_OK;
}

}  // namespace lodextcl
