/*
 * Starts a helper with CreateProcessW, keeping the read end of one anonymous pipe for the child's
 * output and the write end of another for its input, while the child shares the test's standard
 * error. The program and its arguments, converted from UTF-8, are joined into one command line of
 * quoted words. Each stored handle is set to null when closed, so the destructor's Release, Wait
 * and close of the output end never close a handle twice. Wait bounds its wait at one minute and
 * then ends the child.
 */
#include <windows.h>

#include <utility>

#include "engine/port/wide_text.h"
#include "tests/engine/helper_process.h"

namespace lodex::testing_support {
namespace {

// `word` as one argument of a command line, by the rules the C runtime splits it with: in quotes,
// with the backslashes before a quote (or before the closing quote) doubled.
std::wstring Quoted(const std::wstring& word) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') quoted.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, L'\\');
  return quoted + L"\"";
}

// Closes the handle and nulls it, so a second call on the same handle does nothing.
void CloseHandleOnce(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(std::exchange(handle, nullptr));
}

}  // namespace

struct HelperProcess::Handles {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // the read end of the child's standard output
  HANDLE input = nullptr;   // the write end of the child's standard input
};

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments)
    : handles_(std::make_unique<Handles>()) {
  // Both pipes start inheritable so the child can take its ends; the test's two ends are then made
  // uninheritable, since a copy of the input's write end in the child would keep the child's input
  // open after Release.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childOutput = nullptr;
  HANDLE childInput = nullptr;
  if (!CreatePipe(&handles_->output, &childOutput, &inherited, 0)) return;
  // The output pipe's read end is already in handles_ and is closed by the destructor; only the
  // child's end needs closing here.
  if (!CreatePipe(&childInput, &handles_->input, &inherited, 0)) {
    CloseHandleOnce(childOutput);
    return;
  }
  // The test's own ends stay in the test.
  SetHandleInformation(handles_->output, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(handles_->input, HANDLE_FLAG_INHERIT, 0);
  const std::wstring path = os::WideFromUtf8(program);
  std::wstring commandLine = Quoted(path);
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(os::WideFromUtf8(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // The path is passed as the application name, so no search is made for the program; inheritance
  // must be on for the standard handles in startup to reach the child.
  if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    // Only the process handle is kept; on failure it stays null and Started returns false.
    CloseHandle(process.hThread);
    handles_->process = process.hProcess;
  }
  // The test drops its copies of the child's ends whether or not the start succeeded; an open copy
  // of childOutput here would keep ReadLine from seeing end of output when the child exits.
  CloseHandleOnce(childOutput);
  CloseHandleOnce(childInput);
}

HelperProcess::~HelperProcess() {
  Release();
  (void)Wait();
  CloseHandleOnce(handles_->output);
}

bool HelperProcess::Started() const { return handles_->process != nullptr; }

std::string HelperProcess::ReadLine() {
  std::string line;
  char byte = 0;
  DWORD read = 0;
  while (handles_->output != nullptr && ReadFile(handles_->output, &byte, 1, &read, nullptr) &&
         read == 1 && byte != '\n') {
    // Carriage returns are dropped so that lines ended by CR LF read the same as on POSIX; a
    // failed ReadFile, as once the child has closed its output, ends the line.
    if (byte != '\r') line += byte;
  }
  return line;
}

void HelperProcess::Release() { CloseHandleOnce(handles_->input); }

int HelperProcess::Wait() {
  if (handles_->process == nullptr) return -1;
  HANDLE process = std::exchange(handles_->process, nullptr);
  DWORD code = 0;
  // 60000 ms is the one minute; a child still running then is ended with code 1, but Wait returns
  // -1 for it, since `known` needs `ended`.
  const bool ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process, 1);
  const bool known = ended && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return known ? static_cast<int>(code) : -1;
}

std::string SiblingExecutable(const std::string& name) {
  std::wstring buffer(32768, L'\0');
  // 32768 wide characters holds the longest path Windows accepts. A failed call returns 0, the
  // buffer is emptied, find_last_of gives npos, npos + 1 is 0, and the result is just name plus
  // ".exe".
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  const std::string path = os::Utf8FromWide(buffer);
  // Either separator ends the directory part.
  return path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
}

}  // namespace lodex::testing_support
