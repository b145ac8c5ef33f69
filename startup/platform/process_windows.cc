#include "startup/platform/process.h"

// Tcl's private headers include winsock2.h, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "binding/tcl_private.h"
#include "engine/port/wide_text.h"
#include "startup/command_line.h"

// Tcl's wide-character main loop; tcl.h declares it only for programs built with UNICODE.
extern "C" void Tcl_MainExW(int argc, wchar_t** argv, Tcl_AppInitProc* appInitProc, Tcl_Interp* interp);

namespace vandrel::platform {

namespace {

// The name of the file that the module name `path` leads to, as the filesystem spells it: the
// program may be started by a name in other letter cases (or by a short 8.3 name), and every path
// built on the executable's (its mount point, the library's and the packages') must agree with the
// spelling that Tcl's normalized paths below it use. `path` itself when the file cannot be asked.
std::wstring spellingOnDisk(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= name.size()) {
    name.resize(length);
    length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(file);
  if (length == 0 || length >= name.size()) return path;
  name.resize(length);
  // The answer has the \\?\ form, which only a name too long for the usual calls needs, as the
  // module name has it then too: a drive path follows it, or UNC\ and a share (\\server\share).
  const std::wstring_view prefix = L"\\\\?\\";
  const std::wstring_view share = L"UNC\\";
  if (!name.starts_with(prefix) || name.size() - prefix.size() >= MAX_PATH) return name;
  name.erase(0, prefix.size());
  if (name.starts_with(share)) name.replace(0, share.size(), L"\\\\");
  return name;
}

}  // namespace

std::string executablePath() {
  // Long paths ("\\?\" names) exceed MAX_PATH: the buffer grows until the whole name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string path = lodex::os::Utf8FromWide(spellingOnDisk(buffer));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void spellExecutableNameAsOnDisk() {
  const std::string path = executablePath();
  if (!path.empty()) TclSetObjNameOfExecutable(Tcl_NewStringObj(path.c_str(), -1), nullptr);
}

std::vector<std::string> programArguments(int, char**) {
  std::vector<std::string> arguments = splitCommandLine(lodex::os::Utf8FromWide(GetCommandLineW()));
  std::string program = executablePath();
  if (arguments.empty()) arguments.emplace_back();
  if (!program.empty()) arguments[0] = std::move(program);
  return arguments;
}

void runMainLoop(std::vector<std::string>& arguments, Tcl_AppInitProc* appInit) {
  // Tcl's wide-character main loop takes the arguments without a detour through the active code
  // page, which cannot hold every character of a UTF-8 argument.
  static std::vector<std::wstring> wide;
  std::vector<wchar_t*> argv;
  for (const std::string& argument : arguments) wide.push_back(lodex::os::WideFromUtf8(argument));
  for (std::wstring& argument : wide) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Tcl_FindExecutable(arguments[0].c_str());
  Tcl_MainExW(static_cast<int>(wide.size()), argv.data(), appInit, Tcl_CreateInterp());
}

}  // namespace vandrel::platform
