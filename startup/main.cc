// Entry point of the vandrel executable.

#include <clocale>
#include <string>
#include <vector>

#include "startup/app_init.h"
#include "startup/platform/process.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  // Static so that the strings outlive main, since runMainLoop requires arguments that live for
  // the rest of the process.
  static std::vector<std::string> arguments = vandrel::platform::programArguments(argc, argv);
  vandrel::platform::runMainLoop(arguments, vandrel::appInit);
  return 0;
}
