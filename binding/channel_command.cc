// lodex::channel: opens a byte cell of a row as a memo channel.

#include "binding/cell_values.h"
#include "binding/command_context.h"
#include "binding/commands.h"
#include "binding/memo_channel.h"
#include "binding/messages.h"
#include "binding/object_path.h"
#include "binding/object_types.h"
#include "binding/workspace.h"
#include "engine/db/row.h"

namespace lodextcl {
namespace {

enum Mode { kRead, kWrite, kAppend };
constexpr const char* kModes[] = {"read", "write", "append", nullptr};
constexpr int kModeMasks[] = {TCL_READABLE, TCL_WRITABLE, TCL_READABLE | TCL_WRITABLE};

// A subview cell holds a table reference, not bytes: neither the word nor the row's column of
// that name may be of type V.
bool holdsBytes(const CursorRow& row, const lodex::Property& property) {
  return property.Type() != 'V' && columnType(row.view, property) != 'V';
}

// Readies the cell for the mode: write empties it, append makes sure that its column exists (a
// writable channel needs one to write into). False when memory ran out.
bool prepareCell(const CursorRow& row, const lodex::Property& property, int mode) {
  switch (mode) {
    case kWrite: return lodex::CellRef(row.ref().AsCursor(), property).SetBytes(lodex::Bytes());
    case kAppend: return row.view.GetSequence()->FindOrAddProperty(property) >= 0;
    default: return true;
  }
}

}  // namespace

/*
 * lodex::channel cursor prop ?mode?
 *   Opens the cell of the cursor's row and the property as a channel and returns its name
 *   (lodex1, lodex2, ...). Modes: read (the default), write (the cell is emptied first) and
 *   append (readable and writable, positioned at the end of the cell). Writes change the cell in
 *   the storage; closing the channel commits nothing. A cursor whose tag is not open fails with
 *   "no storage with this name" before its row is looked at; a subview property has no bytes to
 *   open ("unsupported property type"); a writable channel on a property that the layout of the
 *   storage's view lacks fails with "property is not in the view's layout".
 */
int channelCommand(Call& call) {
  const CursorRow row = rowRef(call, call.objv[1], RowCheck::kExisting);
  if (call.failed()) return call.errorCode();
  const lodex::Property property = asProperty(call.objv[2], row.view);
  int mode = kRead;
  if (call.objc > 3 && !lookUpWord(call, call.objv[3], kModes, mode)) return call.errorCode();
  if (!holdsBytes(row, property)) return call.fail(msg::kUnsupportedType);
  // What a writable channel writes must reach the datafile at the next commit.
  if (mode != kRead && !row.view.GetSequence()->KeepsColumn(property)) {
    return call.fail(msg::kNotInLayout);
  }
  if (!prepareCell(row, property, mode)) return call.fail(msg::kTooLarge);
  Tcl_Channel channel = createMemoChannel(*toCursor(call.workspace, call.objv[1]).path, row.view,
                                          row.row, property, kModeMasks[mode]);
  if (mode == kAppend) Tcl_Seek(channel, 0, SEEK_END);
  Tcl_RegisterChannel(call.interp, channel);
  Tcl_SetObjResult(call.interp, Tcl_NewStringObj(Tcl_GetChannelName(channel), -1));
  return TCL_OK;
}

}  // namespace lodextcl
