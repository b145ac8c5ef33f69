// The line editor on a POSIX terminal, built on libedit (linked statically) with emacs-style keys.
#include "startup/line_editor.h"

#include <clocale>
#include <cstdio>
#include <histedit.h>
#include <unistd.h>

#include "startup/shell_history.h"

namespace vandrel {
namespace {

constexpr int kHistorySize = static_cast<int>(HistoryFile::kKeptEntries);
// The wide forms: libedit keeps these pointers as they are, where it would copy narrow ones
// and never free the copies.
constexpr const wchar_t* kCompleteFunction = L"vandrel-complete";
constexpr const wchar_t* kCompleteHelp = L"complete a command, variable or file name";

// The process runs in the "C" locale; while the editor works, characters are those of the
// user's locale, so that a UTF-8 terminal edits whole characters rather than bytes.
class UserCharacterLocale {
 public:
  UserCharacterLocale() : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    std::setlocale(LC_CTYPE, "");
  }
  ~UserCharacterLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  UserCharacterLocale(const UserCharacterLocale&) = delete;
  UserCharacterLocale& operator=(const UserCharacterLocale&) = delete;

 private:
  std::string saved_;
};

struct EditLineDeleter {
  void operator()(EditLine* editLine) const { el_end(editLine); }
};
struct HistoryDeleter {
  void operator()(History* history) const { history_end(history); }
};

class EditLineEditor final : public LineEditor {
 public:
  EditLineEditor(const std::vector<std::string>& history, Completer completer);

  std::optional<std::string> readLine(const std::string& prompt) override;
  void remember(const std::string& command) override;

 private:
  static EditLineEditor& of(EditLine* editLine);
  static char* promptText(EditLine* editLine);
  static unsigned char completeWord(EditLine* editLine, int key);
  void showAlternatives(const std::vector<std::string>& names) const;

  std::unique_ptr<History, HistoryDeleter> history_;
  std::unique_ptr<EditLine, EditLineDeleter> editLine_;
  Completer completer_;
  std::string prompt_;
};

EditLineEditor::EditLineEditor(const std::vector<std::string>& history, Completer completer)
    : history_(history_init()), completer_(std::move(completer)) {
  HistEvent event;
  ::history(history_.get(), &event, H_SETSIZE, kHistorySize);
  ::history(history_.get(), &event, H_SETUNIQUE, 1);
  for (const std::string& command : history) remember(command);

  UserCharacterLocale locale;
  editLine_.reset(el_init("vandrel", stdin, stdout, stderr));
  EditLine* editLine = editLine_.get();
  el_set(editLine, EL_CLIENTDATA, this);
  el_set(editLine, EL_EDITOR, "emacs");
  // Restores the terminal before a signal ends the process, and follows window size changes.
  el_set(editLine, EL_SIGNAL, 1);
  el_set(editLine, EL_PROMPT, promptText);
  el_set(editLine, EL_HIST, ::history, history_.get());
  el_wset(editLine, EL_ADDFN, kCompleteFunction, kCompleteHelp, completeWord);
  el_wset(editLine, EL_BIND, L"^I", kCompleteFunction, nullptr);
  // The user's own key bindings, from ~/.editrc.
  el_source(editLine, nullptr);
}

std::optional<std::string> EditLineEditor::readLine(const std::string& prompt) {
  prompt_ = prompt;
  UserCharacterLocale locale;
  int count = 0;
  const char* line = el_gets(editLine_.get(), &count);
  if (line == nullptr || count <= 0) {
    // What follows (the process's last output, or the caller's shell) starts on a line of its own.
    std::fputs("\n", stdout);
    return std::nullopt;
  }
  std::string text(line, static_cast<size_t>(count));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void EditLineEditor::remember(const std::string& command) {
  HistEvent event;
  ::history(history_.get(), &event, H_ENTER, command.c_str());
}

EditLineEditor& EditLineEditor::of(EditLine* editLine) {
  void* editor = nullptr;
  el_get(editLine, EL_CLIENTDATA, &editor);
  return *static_cast<EditLineEditor*>(editor);
}

char* EditLineEditor::promptText(EditLine* editLine) { return of(editLine).prompt_.data(); }

unsigned char EditLineEditor::completeWord(EditLine* editLine, int) {
  EditLineEditor& editor = of(editLine);
  const LineInfo* line = el_line(editLine);
  const std::string beforeCursor(line->buffer, static_cast<size_t>(line->cursor - line->buffer));
  const Completion completion = editor.completer_(beforeCursor);
  if (!completion.insertion.empty()) {
    return el_insertstr(editLine, completion.insertion.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
  }
  if (completion.alternatives.empty()) return CC_ERROR;
  editor.showAlternatives(completion.alternatives);
  return CC_REDISPLAY;
}

void EditLineEditor::showAlternatives(const std::vector<std::string>& names) const {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\n" : "  ") + name;
  text += '\n';
  std::fputs(text.c_str(), stdout);
}

}  // namespace

std::unique_ptr<LineEditor> openTerminalLineEditor(const std::vector<std::string>& history,
                                                   Completer completer) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return nullptr;
  return std::make_unique<EditLineEditor>(history, std::move(completer));
}

}  // namespace vandrel
