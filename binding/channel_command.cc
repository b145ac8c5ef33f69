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

// The channel streams a cell's stored bytes, which are the value only in a text or bytes column
// (a number's bytes are no text). A subview cell holds a table reference ("unsupported property
// type"); any other type, of the word or of the row's column of that name, fails with the
// channel's own message. Null when the cell opens.
const char* refusal(const CursorRow& row, const lodex::Property& property) {
  const char column = columnType(row.view, property);
  if (property.Type() == 'V' || column == 'V') return msg::kUnsupportedType;
  if (!streamsBytes(property.Type()) || (column != 0 && !streamsBytes(column))) {
    return msg::kNotByteColumn;
  }
  return nullptr;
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
 *   open ("unsupported property type"), nor has a number: a word or a column of another type
 *   than S or B fails with "a channel opens only text and bytes properties" before anything
 *   changes. A writable channel on a property that the layout of the storage's view lacks fails
 *   with "property is not in the view's layout".
 */
int channelCommand(Call& call) {
  const CursorRow row = rowRef(call, call.objv[1], RowCheck::kExisting);
  if (call.failed()) return call.errorCode();
  const lodex::Property property = asProperty(call.objv[2], row.view);
  int mode = kRead;
  if (call.objc > 3 && !lookUpWord(call, call.objv[3], kModes, mode)) return call.errorCode();
  if (const char* message = refusal(row, property)) return call.fail(message);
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
