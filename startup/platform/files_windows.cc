/*
 * Gives the history file's platform helpers their Windows form: there are no permission bits to
 * read or set, and MoveFileExA overwrites an existing target.
 */
#include "startup/platform/files.h"

#include <windows.h>

namespace vandrel::platform {

std::optional<unsigned> permissionsOf(const std::string&) { return std::nullopt; }

void setPermissions(const std::string&, unsigned) {}

bool replaceFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace vandrel::platform
