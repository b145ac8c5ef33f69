#include "startup/embedded_packages.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" const unsigned char vandrel_vfs_library_begin[], vandrel_vfs_library_end[];
extern "C" const unsigned char vandrel_itcl_library_begin[], vandrel_itcl_library_end[];

namespace {

struct EmbeddedLibrary {
  const char* package;
  const unsigned char* begin;
  const unsigned char* end;
  const char* initSymbol;
};

constexpr EmbeddedLibrary kVfsLibrary{"vfs", vandrel_vfs_library_begin, vandrel_vfs_library_end,
                                      "Vfs_Init"};
constexpr EmbeddedLibrary kItclLibrary{"Itcl", vandrel_itcl_library_begin,
                                       vandrel_itcl_library_end, "Itcl_Init"};

bool writeAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Copies the library into an anonymous memory file and opens it with the dynamic loader. The
// handle and the memory file stay open for the life of the process: the package's commands live
// that long, and the loader identifies libraries by path, so a /proc/self/fd/N name must never be
// reused for another library. Returns null and fills `error` on failure.
void* openFromMemory(const EmbeddedLibrary& library, std::string& error) {
  const int fd = memfd_create(library.package, MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("memfd_create failed: ") + std::strerror(errno);
    return nullptr;
  }
  void* handle = nullptr;
  if (!writeAll(fd, library.begin, static_cast<size_t>(library.end - library.begin))) {
    error = std::string("writing the library to memory failed: ") + std::strerror(errno);
  } else {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = std::string("dlopen failed: ") + dlerror();
  }
  if (handle == nullptr) close(fd);
  return handle;
}

// Finds the library's initialiser, loading the library on first use.
Tcl_PackageInitProc* initProcedure(const EmbeddedLibrary& library, std::string& error) {
  void* handle = openFromMemory(library, error);
  if (handle == nullptr) return nullptr;
  auto* init = reinterpret_cast<Tcl_PackageInitProc*>(dlsym(handle, library.initSymbol));
  if (init == nullptr) error = std::string("symbol ") + library.initSymbol + " not found";
  return init;
}

int initEmbedded(const EmbeddedLibrary& library, Tcl_PackageInitProc*& cached, Tcl_Interp* interp) {
  if (cached == nullptr) {
    std::string error;
    cached = initProcedure(library, error);
    if (cached == nullptr) {
      const std::string message = std::string("cannot load embedded package ") + library.package +
                                  ": " + error;
      Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
      return TCL_ERROR;
    }
  }
  return cached(interp);
}

}  // namespace

extern "C" int Vfs_Init(Tcl_Interp* interp) {
  static Tcl_PackageInitProc* init = nullptr;
  return initEmbedded(kVfsLibrary, init, interp);
}

extern "C" int Itcl_Init(Tcl_Interp* interp) {
  static Tcl_PackageInitProc* init = nullptr;
  return initEmbedded(kItclLibrary, init, interp);
}
