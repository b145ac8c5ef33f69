#include "startup/interactive_shell.h"

#include <atomic>
#include <string>
#include <string_view>

#include "startup/line_editor.h"
#include "startup/shell_history.h"
#include "startup/shell_stdin.h"

namespace vandrel {
namespace {

// In the user's home directory; without a home directory the shell remembers only this session.
constexpr const char* kShellHistoryFile = "~/.vandrel_history";
constexpr const char* kPrompt = "% ";
constexpr const char* kContinuationPrompt = "> ";
constexpr const char* kHistoryNotSaved = "history not saved: cannot write ";

// The names a word may complete to: commands and namespaces (as "name::"), in the form typed,
// relative to the global namespace or fully qualified; variables; or file names (directories as
// "name/"); all beginning with the prefix taken literally.
constexpr const char* kCandidatesLambda = R"({kind prefix} {
    set escapes {\\ \\\\ * \\* ? \\? [ \\[ ] \\] \{ \\\{ \} \\\}}
    set pattern [string map $escapes $prefix]*
    switch -- $kind {
        command {
            set parent ::[string trimleft [namespace qualifiers $prefix] :]
            set tail [string map $escapes [namespace tail $prefix]]*
            set names [info commands $pattern]
            foreach space [namespace children $parent $tail] {
                lappend names ${space}::
            }
            if {![string match ::* $prefix]} {
                set names [lmap name $names {regsub {^::} $name {}}]
            }
            return $names
        }
        variable {
            return [uplevel #0 [list info vars $pattern]]
        }
    }
    set names {}
    foreach name [glob -nocomplain -- $pattern] {
        if {[file isdirectory $name]} {append name /}
        lappend names $name
    }
    return $names
} ::)";

std::string toUtf8(std::string_view text) {
  Tcl_DString converted;
  Tcl_ExternalToUtfDString(nullptr, text.data(), static_cast<int>(text.size()), &converted);
  std::string utf8(Tcl_DStringValue(&converted), static_cast<size_t>(Tcl_DStringLength(&converted)));
  Tcl_DStringFree(&converted);
  return utf8;
}

std::string toTerminal(std::string_view utf8) {
  Tcl_DString converted;
  Tcl_UtfToExternalDString(nullptr, utf8.data(), static_cast<int>(utf8.size()), &converted);
  std::string text(Tcl_DStringValue(&converted), static_cast<size_t>(Tcl_DStringLength(&converted)));
  Tcl_DStringFree(&converted);
  return text;
}

const char* kindName(WordKind kind) {
  switch (kind) {
    case WordKind::kCommand:
      return "command";
    case WordKind::kVariable:
      return "variable";
    case WordKind::kFileName:
      break;
  }
  return "file";
}

// Asks the interpreter for the names that begin with the word's prefix. The interpreter's result
// and error state are left as the last command left them.
std::vector<std::string> candidateNames(Tcl_Interp* interp, const WordToComplete& word) {
  Tcl_Obj* words[] = {Tcl_NewStringObj("apply", -1), Tcl_NewStringObj(kCandidatesLambda, -1),
                      Tcl_NewStringObj(kindName(word.kind), -1),
                      Tcl_NewStringObj(word.prefix.data(), static_cast<int>(word.prefix.size()))};
  for (Tcl_Obj* object : words) Tcl_IncrRefCount(object);
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  std::vector<std::string> names;
  int count = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_EvalObjv(interp, 4, words, TCL_EVAL_GLOBAL) == TCL_OK &&
      Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &count, &elements) == TCL_OK) {
    for (int i = 0; i < count; ++i) names.emplace_back(Tcl_GetString(elements[i]));
  }
  Tcl_RestoreInterpState(interp, saved);
  for (Tcl_Obj* object : words) Tcl_DecrRefCount(object);
  return names;
}

Completion complete(Tcl_Interp* interp, const std::string& beforeCursor) {
  const WordToComplete word = wordBeforeCursor(toUtf8(beforeCursor));
  Completion completion = completeFrom(word, candidateNames(interp, word));
  completion.insertion = toTerminal(completion.insertion);
  for (std::string& name : completion.alternatives) name = toTerminal(name);
  return completion;
}

// The native path of the history file; empty when the home directory is unknown.
std::string historyPath(Tcl_Interp* interp) {
  Tcl_DString native;
  std::string path;
  if (Tcl_TranslateFileName(interp, kShellHistoryFile, &native) != nullptr) {
    path.assign(Tcl_DStringValue(&native), static_cast<size_t>(Tcl_DStringLength(&native)));
    Tcl_DStringFree(&native);
  }
  Tcl_ResetResult(interp);
  return path;
}

bool isInteractive(Tcl_Interp* interp) {
  Tcl_Obj* flag = Tcl_GetVar2Ex(interp, "tcl_interactive", nullptr, TCL_GLOBAL_ONLY);
  int interactive = 0;
  return flag != nullptr && Tcl_GetBooleanFromObj(nullptr, flag, &interactive) == TCL_OK &&
         interactive != 0;
}

void writeLine(int channelType, Tcl_Obj* text) {
  Tcl_Channel channel = Tcl_GetStdChannel(channelType);
  if (channel == nullptr) return;
  Tcl_WriteObj(channel, text);
  Tcl_WriteChars(channel, "\n", 1);
}

void flushStandardOutput() {
  for (int type : {TCL_STDOUT, TCL_STDERR}) {
    Tcl_Channel channel = Tcl_GetStdChannel(type);
    if (channel != nullptr) Tcl_Flush(channel);
  }
}

// Ctrl-C while a command runs interrupts it: the signal marks the asynchronous handler, which Tcl
// runs at the command's next step and which ends it with an error. A command waiting in the
// system (a blocking read, `after`) goes on until that wait ends.
constexpr const char* kInterrupted = "interrupted";
std::atomic<bool> commandRunning = false;
std::atomic<bool> interruptPending = false;
Tcl_AsyncHandler interruptHandler = nullptr;

void onInterrupt() {
  if (!commandRunning) return;
  interruptPending = true;
  Tcl_AsyncMark(interruptHandler);
}

int interruptCommand(ClientData, Tcl_Interp* interp, int code) {
  if (interp == nullptr || !interruptPending.exchange(false)) return code;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(kInterrupted, -1));
  Tcl_SetErrorCode(interp, "VANDREL", "INTERRUPTED", nullptr);
  return TCL_ERROR;
}

// While it lives, commands run with Ctrl-C able to interrupt them.
class InterruptibleCommand {
 public:
  InterruptibleCommand() {
    interruptPending = false;
    commandRunning = true;
  }
  ~InterruptibleCommand() {
    commandRunning = false;
    interruptPending = false;
  }
  InterruptibleCommand(const InterruptibleCommand&) = delete;
  InterruptibleCommand& operator=(const InterruptibleCommand&) = delete;
};

// Evaluates one complete command as the main loop does: recorded in the `history` command's
// list, errors shown on standard error, a non-empty result on standard output while
// tcl_interactive is set.
void evaluate(Tcl_Interp* interp, const std::string& command) {
  Tcl_Obj* script = Tcl_NewStringObj(command.data(), static_cast<int>(command.size()));
  Tcl_IncrRefCount(script);
  int code = TCL_OK;
  {
    InterruptibleCommand interruptible;
    code = Tcl_RecordAndEvalObj(interp, script, TCL_EVAL_GLOBAL);
  }
  Tcl_DecrRefCount(script);
  Tcl_Obj* result = Tcl_GetObjResult(interp);
  if (code != TCL_OK) {
    writeLine(TCL_STDERR, result);
  } else if (isInteractive(interp) && Tcl_GetCharLength(result) > 0) {
    writeLine(TCL_STDOUT, result);
  }
}

// One run of the shell: the editor, the history file and what was last remembered.
class ShellSession {
 public:
  ShellSession(Tcl_Interp* interp, LineEditor& editor, std::string historyPath)
      : interp_(interp), editor_(editor), historyPath_(std::move(historyPath)),
        history_(historyPath_) {}

  // Reads and evaluates commands until end of input. A command continues over further lines,
  // under the continuation prompt, until it is complete; Ctrl-C abandons it.
  void readEvaluateLoop() {
    std::string command;
    while (!Tcl_InterpDeleted(interp_)) {
      flushStandardOutput();
      const EditedLine line = editor_.readLine(command.empty() ? kPrompt : kContinuationPrompt);
      if (line.end == LineEnd::kEndOfInput) return;
      if (line.end == LineEnd::kInterrupted) {
        command.clear();
        continue;
      }
      command += toUtf8(line.text);
      command += '\n';
      if (!Tcl_CommandComplete(command.c_str())) continue;
      command.pop_back();
      remember(toTerminal(command));
      evaluate(interp_, command);
      command.clear();
    }
  }

 private:
  // Keeps a command for the Up arrow and for later sessions, once when it repeats the one
  // before; says once when the history file cannot be written.
  void remember(const std::string& command) {
    if (command.find_first_not_of(" \t\n") == std::string::npos || command == lastCommand_) return;
    lastCommand_ = command;
    editor_.remember(command);
    if (historyPath_.empty() || history_.append(command) || warned_) return;
    warned_ = true;
    Tcl_Obj* warning = Tcl_NewStringObj(kHistoryNotSaved, -1);
    Tcl_AppendToObj(warning, historyPath_.c_str(), -1);
    Tcl_IncrRefCount(warning);
    writeLine(TCL_STDERR, warning);
    Tcl_DecrRefCount(warning);
  }

  Tcl_Interp* interp_;
  LineEditor& editor_;
  std::string historyPath_;
  HistoryFile history_;
  std::string lastCommand_;
  bool warned_ = false;
};

bool mainLoopWouldPrompt(Tcl_Interp* interp) {
  return Tcl_GetStartupScript(nullptr) == nullptr && isInteractive(interp);
}

}  // namespace

void runLineEditingShell(Tcl_Interp* interp) {
  if (!mainLoopWouldPrompt(interp)) return;
  const std::string path = historyPath(interp);
  std::unique_ptr<LineEditor> editor = openTerminalLineEditor(
      HistoryFile(path).load(),
      [interp](const std::string& beforeCursor) { return complete(interp, beforeCursor); },
      onInterrupt);
  if (editor == nullptr) return;
  interruptHandler = Tcl_AsyncCreate(interruptCommand, nullptr);
  {
    PendingInputChannel input(interp, editor->pendingInput());
    {
      InterruptibleCommand interruptible;
      Tcl_SourceRCFile(interp);
    }
    ShellSession(interp, *editor, path).readEvaluateLoop();
  }
  editor.reset();
  Tcl_AsyncDelete(interruptHandler);
  flushStandardOutput();
  if (!Tcl_InterpDeleted(interp)) Tcl_EvalEx(interp, "exit 0", -1, TCL_EVAL_GLOBAL);
  Tcl_Exit(0);
}

}  // namespace vandrel
