#include "startup/platform/process.h"

#include <windows.h>

#include <algorithm>

#include "engine/platform/wide_text.h"
#include "startup/command_line.h"

// Tcl's wide-character main loop; tcl.h declares it only for programs built with UNICODE.
extern "C" void Tcl_MainExW(int argc, wchar_t** argv, Tcl_AppInitProc* appInitProc, Tcl_Interp* interp);

namespace vandrel::platform {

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
  std::string path = lodex::os::Utf8FromWide(buffer);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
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
