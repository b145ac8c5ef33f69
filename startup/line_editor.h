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
// How a read of a line ended.
enum class LineEnd {
  kEntered,      // a line, ended by Enter or by a newline in pasted text
  kInterrupted,  // Ctrl-C: the line was abandoned
  kEndOfInput,   // Ctrl-D on an empty line, or a terminal that cannot be read
};

struct EditedLine {
  LineEnd end;
  std::string text;  // the line without its newline, when entered
};

class LineEditor {
 public:
  virtual ~LineEditor() = default;

  // Shows `prompt` and reads one line. Lines left over from a paste come first, shown after the
  // prompt as if typed.
  virtual EditedLine readLine(const std::string& prompt) = 0;

  // Adds a command to the lines the Up arrow recalls.
  virtual void remember(const std::string& command) = 0;

  // What was read from the terminal beyond the last line returned (the rest of a paste). It
  // belongs to whatever reads standard input next, the editor or a script, which takes it from
  // the front.
  virtual std::string& pendingInput() = 0;
};

// Given the text of the line before the cursor, what the completion key (Tab) does.
using Completer = std::function<Completion(const std::string& beforeCursor)>;

// Called from the interrupt signal (Ctrl-C) whenever it arrives; it must be async-signal-safe.
using InterruptHandler = void (*)();

// An editor on the process's terminal, recalling `history` (oldest first) and completing through
// `completer`, which must stay callable while the editor lives. While it lives, Ctrl-C abandons
// the line being read and calls `onInterrupt` (the default action, ending the process, is
// restored when it ends). Nothing when standard input or standard output is not a terminal, or
// when the build has no line editor.
std::unique_ptr<LineEditor> openTerminalLineEditor(const std::vector<std::string>& history,
                                                   Completer completer,
                                                   InterruptHandler onInterrupt);

}  // namespace vandrel
