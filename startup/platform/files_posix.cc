/*
 * Gives the history file's platform helpers their POSIX form: stat for the permission bits, chmod
 * to set them, and the C library's rename, which on POSIX replaces an existing target.
 */
#include "startup/platform/files.h"

#include <sys/stat.h>

#include <cstdio>

namespace vandrel::platform {

std::optional<unsigned> permissionsOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  return static_cast<unsigned>(status.st_mode & 07777);
}

void setPermissions(const std::string& path, unsigned mode) {
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool replaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace vandrel::platform
