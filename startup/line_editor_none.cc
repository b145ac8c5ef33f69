// The line editor of a build without one: the shell keeps reading standard input itself.
#include "startup/line_editor.h"

namespace vandrel {

std::unique_ptr<LineEditor> openTerminalLineEditor(const std::vector<std::string>&, Completer,
                                                   InterruptHandler) {
  return nullptr;
}

}  // namespace vandrel
