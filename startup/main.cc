// Entry point of the vandrel executable.

#include <clocale>
#include <string>

#include <tcl.h>

#include "startup/app_init.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  // Argument 0 is always the executable's full path, whatever name started the program.
  static std::string programName = vandrel::executablePath();
  if (!programName.empty()) argv[0] = programName.data();
  Tcl_FindExecutable(argv[0]);
  Tcl_Main(argc, argv, vandrel::appInit);
  return 0;
}
