#include "startup/static_packages.h"

#include <sqlite3.h>
#include <tcl.h>

#include "binding/lodextcl.h"
#include "startup/app_init.h"
#include "startup/pwb.h"
#include "startup/vfs_filesystem.h"
#include "rechan/rechan_command.h"
#include "zlib/zlib_command.h"

// [incr Tcl]'s initialiser, compiled from its own C sources (startup/CMakeLists.txt).
extern "C" int Itcl_Init(Tcl_Interp* interp);
// SQLite's Tcl binding, compiled from its tclsqlite.c with the library (startup/CMakeLists.txt).
extern "C" int Sqlite3_Init(Tcl_Interp* interp);

#ifdef _WIN32
// Tcl's Windows packages, linked in from its own static libraries.
extern "C" int Dde_Init(Tcl_Interp* interp);
extern "C" int Registry_Init(Tcl_Interp* interp);
#endif

namespace vandrel {
namespace {

struct StaticPackage {
  const char* name;
  Tcl_PackageInitProc* init;
};

// Registration order is part of the program's start-up contract.
constexpr StaticPackage kStaticPackages[] = {
    {"Itcl", Itcl_Init},
    {"Lodextcl", Lodextcl_Init},
    {"pwb", Pwb_Init},
    {"rechan", Rechan_Init},
    {"vfs", Vfs_Init},
    {"zlib", Zlib_Init},
    {"Vandrelboot", bootInterpreter},
    {"sqlite3", Sqlite3_Init},
#ifdef _WIN32
    {"dde", Dde_Init},
    {"registry", Registry_Init},
#endif
};

}  // namespace

void registerStaticPackages() {
  for (const StaticPackage& package : kStaticPackages) {
    Tcl_StaticPackage(nullptr, package.name, package.init, nullptr);
  }
}

void declarePackages(Tcl_Interp* interp) {
  Tcl_PkgProvide(interp, "vandrel", VANDREL_VERSION);
  Tcl_EvalEx(interp, "package ifneeded sqlite3 " SQLITE_VERSION " {load {} sqlite3}", -1,
             TCL_EVAL_GLOBAL);
}

}  // namespace vandrel
