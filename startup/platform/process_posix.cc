/*
 * Starts the program on POSIX systems: the path from /proc/self/exe replaces argument 0, and the
 * arguments' own buffers go to Tcl as a null-terminated argv.
 */
#include "startup/platform/process.h"

#include <unistd.h>

#include <climits>

namespace vandrel::platform {

std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // A length that fills the buffer may be a cut-off path, so it counts as unknown.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// Tcl's name is found from argument 0, which is the path /proc/self/exe gives already.
void spellExecutableNameAsOnDisk() {}

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::string program = executablePath();
  // When argc is 0, an empty argument 0 is made so that arguments[0] exists.
  if (arguments.empty()) arguments.emplace_back();
  if (!program.empty()) arguments[0] = std::move(program);
  return arguments;
}

void runMainLoop(std::vector<std::string>& arguments, Tcl_AppInitProc* appInit) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Tcl_FindExecutable(argv[0]);
  Tcl_Main(static_cast<int>(arguments.size()), argv.data(), appInit);
}

}  // namespace vandrel::platform
