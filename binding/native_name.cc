#include "binding/native_name.h"

namespace lodextcl {

std::optional<std::string> nativeFileName(Tcl_Obj* name) {
  // The native form Tcl keeps for a name of the native filesystem: what `open` passes on.
  if (const void* native = Tcl_FSGetNativePath(name)) {
    return std::string(static_cast<const char*>(native));
  }
  Tcl_Obj* absolute = Tcl_FSGetNormalizedPath(nullptr, name);
  if (absolute == nullptr) return std::nullopt;
  int length = 0;
  const char* text = Tcl_GetStringFromObj(absolute, &length);
  Tcl_DString converted;
  Tcl_UtfToExternalDString(nullptr, text, length, &converted);
  std::string native(Tcl_DStringValue(&converted),
                     static_cast<size_t>(Tcl_DStringLength(&converted)));
  Tcl_DStringFree(&converted);
  if (native.find('\0') != std::string::npos) return std::nullopt;
  return native;
}

}  // namespace lodextcl
