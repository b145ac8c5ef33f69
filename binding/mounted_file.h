// Datafiles that lie inside a filesystem mounted in the interpreter (a packaged application's
// archive, or any other virtual filesystem), where the engine cannot open them by name: they are
// read through the interpreter's filesystem into memory and opened read-only from there.
#pragma once

#include <tcl.h>

#include <memory>

#include "engine/io/strategy.h"

namespace lodextcl {

// True when `path` names an entry inside a mounted filesystem. False for a native path and for a
// mount point itself: a datafile mounted at its own path is opened as the native file it is.
bool liesInMountedFilesystem(Tcl_Obj* path);

// A strategy on a memory buffer holding the whole file at `path`, read through the
// interpreter's filesystem; null when the file cannot be opened or read to its end, or holds
// more bytes than a datafile can address.
std::unique_ptr<lodex::Strategy> readThroughFilesystem(Tcl_Obj* path);

}  // namespace lodextcl
