// Memo channels: one byte cell of a row opened as a script channel, read and written piecewise.
#pragma once

#include <tcl.h>

#include "engine/util/property.h"
#include "engine/db/view.h"

namespace lodextcl {

class ObjectPath;

// True for the column types whose cells a memo channel streams: text and bytes (S, B and the older
// bytes layout M). A number's stored bytes are no text, and a subview's are a table reference.
constexpr bool streamsBytes(char type) { return type == 'S' || type == 'B' || type == 'M'; }

// Creates a memo channel on the cell of row `row` of `view` and property `property`, named
// "lodex%d" from a process-wide counter, with the channel mask `mode` (TCL_READABLE and/or
// TCL_WRITABLE), positioned at 0, with 64 KB buffers. The channel takes one reference to `path`, the cursor's path:
// through it the channel learns when its storage is closed. The channel follows its row while
// rows are inserted or removed before it; once the row is removed, or the storage is closed or
// reloaded, reads and writes fail with EINVAL. The caller registers the channel with its
// interpreter. Reads and writes fail with EINVAL too once the cell's column holds another type than
// text or bytes (the view restructured while the channel is open). REQUIRES: 0 <= row <
// view.Size() and streamsBytes of the property's type.
Tcl_Channel createMemoChannel(ObjectPath& path, const lodex::View& view, int row,
                              const lodex::Property& property, int mode);

}  // namespace lodextcl
