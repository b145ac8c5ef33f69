#pragma once

#include <tcl.h>

// Initialises package `vfs` 1.4.2 in an interpreter: creates the `vfs::filesystem` command, which
// mounts script-level filesystems. The first call in the process registers the filesystem with
// Tcl's filesystem layer. Every file operation on a path at or below a mount point is then handed
// to the mount's handler command, evaluated in the interpreter that made the mount, as
//   handler op root relative actualpath ?arg ...?
// (root: the mount point; relative: the path below it; actualpath: the path as the caller wrote
// it). A mount made with -openflags also hands `open` the open flags as a list (RDONLY, WRONLY or
// RDWR, then any of CREAT, EXCL, TRUNC and APPEND) after its mode word and permissions; without
// it `open` gets the mode word and permissions alone, as the vfs package's drivers expect. A
// handler reports a POSIX error with `vfs::filesystem posixerror CODE`; the file command then
// reports the system's message for that code, as it does for native files. Mounts made by an
// interpreter end when it is deleted.
extern "C" int Vfs_Init(Tcl_Interp* interp);

#include <string>

// The storage tag of the newest mount at exactly `point` when the archive filesystem made it
// (its handler is {::vfs::lodex::handler TAG}); "" otherwise. A read-only open of a file below
// such a mount is served from the storage itself (startup/archive_files.h), without the handler.
std::string mountedArchiveTag(Tcl_Obj* point);
