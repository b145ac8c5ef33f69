// How the program starts on each platform: its arguments, its own path and the hand-over to Tcl's
// main loop. Each platform implements these in one file of this folder (process_posix.cc,
// process_windows.cc), so that the entry point makes no system calls of its own.
#pragma once

#include <string>
#include <vector>

#include <tcl.h>

namespace vandrel::platform {

// Full path of the running executable in UTF-8 with "/" separators, spelled as the filesystem
// spells it (on Windows, whatever letter case started the program); empty when the operating
// system cannot tell.
std::string executablePath();

// Makes Tcl's executable name (`info nameofexecutable`) the path as the filesystem spells it, where
// Tcl's own can differ: on Windows Tcl takes the module name, in the letter case the program was
// started by, and every path built on it (the archive's mount point, the library's and the
// packages') must agree with Tcl's normalized paths. Elsewhere Tcl's name is kept. REQUIRES: called
// after each Tcl_FindExecutable and after Tcl's main loop has started, which find it anew.
void spellExecutableNameAsOnDisk();

// The program's arguments in UTF-8. Argument 0 is the executable's full path whenever the system
// can tell it, whatever name started the program. On Windows they are split from the raw command
// line (splitCommandLine); elsewhere they are argc and argv as the system handed them over.
std::vector<std::string> programArguments(int argc, char** argv);

// Hands the arguments to Tcl's main loop with the application-initialisation routine; returns only
// when the loop does (it normally ends the process). REQUIRES: `arguments` is not empty and lives
// for the rest of the process.
void runMainLoop(std::vector<std::string>& arguments, Tcl_AppInitProc* appInit);

}  // namespace vandrel::platform
