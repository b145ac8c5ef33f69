#include "binding/native_name.h"

#include "engine/port/wide_text.h"

namespace lodextcl {

// Tcl's native form of a name on Windows is UTF-16, what `open` hands to the system's
// wide-character calls; the engine takes names in UTF-8 and converts them back, so no character
// is lost to the active code page on the way.
std::optional<std::string> nativeFileName(Tcl_Obj* name) {
  if (const void* native = Tcl_FSGetNativePath(name)) {
    return lodex::os::Utf8FromWide(static_cast<const wchar_t*>(native));
  }
  Tcl_Obj* absolute = Tcl_FSGetNormalizedPath(nullptr, name);
  if (absolute == nullptr) return std::nullopt;
  int length = 0;
  const char* text = Tcl_GetStringFromObj(absolute, &length);
  Tcl_DString converted;
  Tcl_WinUtfToTChar(text, length, &converted);
  std::wstring wide(reinterpret_cast<const wchar_t*>(Tcl_DStringValue(&converted)),
                    static_cast<size_t>(Tcl_DStringLength(&converted)) / sizeof(wchar_t));
  Tcl_DStringFree(&converted);
  if (wide.find(L'\0') != std::wstring::npos) return std::nullopt;
  return lodex::os::Utf8FromWide(wide);
}

}  // namespace lodextcl
