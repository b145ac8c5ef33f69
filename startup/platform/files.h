// The file operations of the shell's history that the C library does not offer alike on every
// platform. Each platform implements them in one file of this folder (files_posix.cc,
// files_windows.cc). Paths are native narrow paths, as the C library's fopen takes them.
#pragma once

#include <optional>
#include <string>

namespace vandrel::platform {

// The POSIX permission bits of the file at `path`; nullopt when it cannot be examined, and on
// Windows, whose files have no such bits.
std::optional<unsigned> permissionsOf(const std::string& path);

// Gives the file at `path` the POSIX permission bits `mode`; does nothing on Windows.
void setPermissions(const std::string& path, unsigned mode);

// Renames `from` to `to`, replacing a file at `to` in one step (Windows' C library refuses an
// existing target). False when it cannot.
bool replaceFile(const std::string& from, const std::string& to);

}  // namespace vandrel::platform
