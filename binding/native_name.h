// File names as the operating system knows them, for the engine, which opens files itself.
#pragma once

#include <tcl.h>

#include <optional>
#include <string>

namespace lodextcl {

// The name under which `open` would hand the file `name` to the operating system: a leading ~
// expanded, converted to the system encoding (on Windows: to UTF-8, which the engine turns into
// the UTF-16 name of the system's calls). A name below a mounted filesystem (such as the
// executable's own path, where the archive is mounted) is made absolute first, so that it never
// reaches the system relative to another directory than the interpreter's current one. Empty
// when the name has no such form: an unknown user after ~, or a zero character.
std::optional<std::string> nativeFileName(Tcl_Obj* name);

}  // namespace lodextcl
