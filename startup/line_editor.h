#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "startup/shell_completion.h"

namespace vandrel {

// The terminal side of the interactive shell: reads lines with editing, recalls earlier ones and
// completes words. Text goes in and out in the terminal's own encoding. This interface is the one
// place that knows about terminals; a build without a line editor (VANDREL_LINE_EDITOR off, as on
// Windows) has none, and the shell then reads standard input as before.
class LineEditor {
 public:
  virtual ~LineEditor() = default;

  // Shows `prompt` and reads one line, without its newline. Nothing at end of input (Ctrl-D on
  // an empty line) or when the terminal cannot be read.
  virtual std::optional<std::string> readLine(const std::string& prompt) = 0;

  // Adds a command to the lines the Up arrow recalls.
  virtual void remember(const std::string& command) = 0;
};

// Given the text of the line before the cursor, what the completion key (Tab) does.
using Completer = std::function<Completion(const std::string& beforeCursor)>;

// An editor on the process's terminal, recalling `history` (oldest first) and completing through
// `completer`, which must stay callable while the editor lives. Nothing when standard input or
// standard output is not a terminal, or when the build has no line editor.
std::unique_ptr<LineEditor> openTerminalLineEditor(const std::vector<std::string>& history,
                                                   Completer completer);

}  // namespace vandrel
