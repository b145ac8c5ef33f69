// Memo channels: one byte cell of a row opened as a script channel, read and written piecewise.
#pragma once

#include <tcl.h>

#include "engine/util/property.h"
#include "engine/db/view.h"

namespace lodextcl {

class ObjectPath;

// Creates a memo channel on the cell of row `row` of `view` and property `property`, named
// "lodex%d" from a process-wide counter, with the channel mask `mode` (TCL_READABLE and/or
// TCL_WRITABLE), positioned at 0, with 64 KB buffers. The channel takes one reference to `path`, the cursor's path:
// through it the channel learns when its storage is closed. The channel follows its row while
// rows are inserted or removed before it; once the row is removed, or the storage is closed or
// reloaded, reads and writes fail with EINVAL. The caller registers the channel with its
// interpreter. REQUIRES: 0 <= row < view.Size().
Tcl_Channel createMemoChannel(ObjectPath& path, const lodex::View& view, int row,
                              const lodex::Property& property, int mode);

}  // namespace lodextcl
