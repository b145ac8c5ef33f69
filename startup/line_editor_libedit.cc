// The line editor on a POSIX terminal, built on libedit (linked statically) with emacs-style keys.
#include "startup/line_editor.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <histedit.h>
#include <string_view>
#include <unistd.h>

#include "startup/shell_history.h"

namespace vandrel {
namespace {

constexpr int kHistorySize = static_cast<int>(HistoryFile::kKeptEntries);
// The wide forms: libedit keeps these pointers as they are, where it would copy narrow ones
// and never free the copies.
constexpr const wchar_t* kCompleteFunction = L"vandrel-complete";
constexpr const wchar_t* kCompleteHelp = L"complete a command, variable or file name";
constexpr const wchar_t* kPasteFunction = L"vandrel-paste";
constexpr const wchar_t* kPasteHelp = L"insert pasted text as it is";
constexpr const wchar_t* kDeleteFunction = L"vandrel-delete-or-end";
constexpr const wchar_t* kDeleteHelp = L"delete the character under the cursor, or end input";

// Bracketed paste: the terminal sends pasted text between these marks while the mode is on, so
// that its tabs and newlines are told from keys.
constexpr const char* kPasteModeOn = "\033[?2004h";
constexpr const char* kPasteModeOff = "\033[?2004l";
constexpr const wchar_t* kPasteStart = L"\033[200~";
constexpr std::wstring_view kPasteEnd = L"\033[201~";
constexpr const char* kPasteStartBytes = "\033[200~";
constexpr const char* kPasteEndBytes = "\033[201~";

// Set by the interrupt signal; read once el_gets has returned.
volatile std::sig_atomic_t interruptSeen = 0;
InterruptHandler interruptHandler = nullptr;

extern "C" void onInterruptSignal(int) {
  interruptSeen = 1;
  if (interruptHandler != nullptr) interruptHandler();
}

// While it lives, Ctrl-C (SIGINT) calls onInterruptSignal instead of ending the process. System
// calls it interrupts are restarted, except the editor's own read, which libedit interrupts.
class InterruptSignal {
 public:
  explicit InterruptSignal(InterruptHandler handler) {
    interruptHandler = handler;
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &saved_);
  }
  ~InterruptSignal() {
    sigaction(SIGINT, &saved_, nullptr);
    interruptHandler = nullptr;
  }
  InterruptSignal(const InterruptSignal&) = delete;
  InterruptSignal& operator=(const InterruptSignal&) = delete;

 private:
  struct sigaction saved_ = {};
};

// Terminals that say they are dumb take no escape sequences.
bool terminalTakesPasteMode() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Bracketed paste is on while it lives, when the terminal takes it: only the editor reads pasted
// text as such, so a command's own reads of the terminal get it as typed.
class PasteMode {
 public:
  explicit PasteMode(bool wanted) : on_(wanted) { write(kPasteModeOn); }
  ~PasteMode() { write(kPasteModeOff); }
  PasteMode(const PasteMode&) = delete;
  PasteMode& operator=(const PasteMode&) = delete;

 private:
  void write(const char* sequence) const {
    if (!on_) return;
    std::fputs(sequence, stdout);
    std::fflush(stdout);
  }
  bool on_;
};

// The characters in the user's locale's multibyte encoding, the terminal's.
std::string toMultibyte(std::wstring_view text) {
  std::string bytes;
  std::mbstate_t state = {};
  char character[MB_LEN_MAX];
  for (const wchar_t c : text) {
    const size_t length = std::wcrtomb(character, c, &state);
    if (length != static_cast<size_t>(-1)) bytes.append(character, length);
  }
  return bytes;
}

// Pasted text with its line ends (CR LF or CR, as terminals send Enter) made LF.
std::wstring withNewlines(std::wstring_view text) {
  std::wstring lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r') {
      lines += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != L'\n') {
      lines += L'\n';
    }
  }
  return lines;
}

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
  EditLineEditor(const std::vector<std::string>& history, Completer completer,
                 InterruptHandler onInterrupt);

  EditedLine readLine(const std::string& prompt) override;
  void remember(const std::string& command) override;
  std::string& pendingInput() override { return pending_; }

 private:
  static EditLineEditor& of(EditLine* editLine);
  static char* promptText(EditLine* editLine);
  static unsigned char completeWord(EditLine* editLine, int key);
  static unsigned char insertPaste(EditLine* editLine, int key);
  static unsigned char deleteOrEnd(EditLine* editLine, int key);
  void showAlternatives(const std::vector<std::string>& names) const;
  std::optional<std::string> takePendingLine();

  InterruptSignal interruptSignal_;
  std::unique_ptr<History, HistoryDeleter> history_;
  std::unique_ptr<EditLine, EditLineDeleter> editLine_;
  Completer completer_;
  std::string prompt_;
  std::string pending_;
  bool pasteMode_ = terminalTakesPasteMode();
};

EditLineEditor::EditLineEditor(const std::vector<std::string>& history, Completer completer,
                               InterruptHandler onInterrupt)
    : interruptSignal_(onInterrupt), history_(history_init()), completer_(std::move(completer)) {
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
  el_wset(editLine, EL_ADDFN, kPasteFunction, kPasteHelp, insertPaste);
  el_wset(editLine, EL_BIND, kPasteStart, kPasteFunction, nullptr);
  el_wset(editLine, EL_ADDFN, kDeleteFunction, kDeleteHelp, deleteOrEnd);
  el_wset(editLine, EL_BIND, L"^D", kDeleteFunction, nullptr);
  // The user's own key bindings, from ~/.editrc.
  el_source(editLine, nullptr);
}

EditedLine EditLineEditor::readLine(const std::string& prompt) {
  if (const std::optional<std::string> line = takePendingLine()) {
    std::fputs((prompt + *line + "\n").c_str(), stdout);
    return {LineEnd::kEntered, *line};
  }
  prompt_ = prompt;
  UserCharacterLocale locale;
  // The start of a line left from a paste is pasted again, into the new line.
  if (!pending_.empty()) {
    el_push(editLine_.get(), (kPasteStartBytes + pending_ + kPasteEndBytes).c_str());
    pending_.clear();
  }
  interruptSeen = 0;
  int count = 0;
  const char* line = nullptr;
  {
    PasteMode paste(pasteMode_);
    line = el_gets(editLine_.get(), &count);
  }
  if (line == nullptr || count <= 0) {
    // What follows (a new prompt, the process's last output, or the caller's shell) starts on a
    // line of its own.
    std::fputs("\n", stdout);
    return {count < 0 && interruptSeen != 0 ? LineEnd::kInterrupted : LineEnd::kEndOfInput, {}};
  }
  std::string text(line, static_cast<size_t>(count));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return {LineEnd::kEntered, text};
}

// The first whole line of what a paste left, taken off it.
std::optional<std::string> EditLineEditor::takePendingLine() {
  const size_t newline = pending_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = pending_.substr(0, newline);
  pending_.erase(0, newline + 1);
  return line;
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

// Reads pasted text up to the mark that ends it and inserts it as it is, tabs included. Its first
// line ends the line being edited, as Enter would; the lines after it wait in pendingInput().
unsigned char EditLineEditor::insertPaste(EditLine* editLine, int) {
  std::wstring pasted;
  wchar_t c = 0;
  while (!std::wstring_view(pasted).ends_with(kPasteEnd) && el_wgetc(editLine, &c) == 1) {
    pasted += c;
  }
  if (std::wstring_view(pasted).ends_with(kPasteEnd)) pasted.resize(pasted.size() - kPasteEnd.size());
  const std::wstring text = withNewlines(pasted);
  const size_t newline = text.find(L'\n');
  const std::wstring first = text.substr(0, newline);
  if (!first.empty() && el_winsertstr(editLine, first.c_str()) != 0) return CC_ERROR;
  if (newline == std::wstring::npos) return CC_REFRESH;
  of(editLine).pending_ += toMultibyte(std::wstring_view(text).substr(newline + 1));
  // The line ends through the Enter key's own function, which also moves below it.
  el_wpush(editLine, L"\n");
  return CC_REFRESH;
}

// Ctrl-D: ends input on an empty line, without echoing it; elsewhere deletes the character under
// the cursor.
unsigned char EditLineEditor::deleteOrEnd(EditLine* editLine, int) {
  const LineInfoW* line = el_wline(editLine);
  if (line->lastchar == line->buffer) return CC_EOF;
  if (line->cursor == line->lastchar) return CC_NORM;
  el_cursor(editLine, 1);
  el_wdeletestr(editLine, 1);
  return CC_REFRESH;
}

void EditLineEditor::showAlternatives(const std::vector<std::string>& names) const {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\n" : "  ") + name;
  text += '\n';
  std::fputs(text.c_str(), stdout);
}

}  // namespace

std::unique_ptr<LineEditor> openTerminalLineEditor(const std::vector<std::string>& history,
                                                   Completer completer,
                                                   InterruptHandler onInterrupt) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return nullptr;
  return std::make_unique<EditLineEditor>(history, std::move(completer), onInterrupt);
}

}  // namespace vandrel
