/*
 * Starts a helper with posix_spawn, its standard input and output redirected to two pipes, and
 * keeps the test's ends: the read end of the child's output and the write end of its input.
 * ReadLine reads that output, Release closes the input end so the child sees end of input, and
 * Wait reaps the child once. The destructor runs Release, then Wait, then closes the output end,
 * in that order. SiblingExecutable finds the test's own path through /proc/self/exe.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "tests/engine/helper_process.h"

extern char** environ;

namespace lodex::testing_support {

struct HelperProcess::Handles {
  pid_t pid = -1;
  int output = -1;  // the read end of the child's standard output
  int input = -1;   // the write end of the child's standard input
};

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments)
    : handles_(std::make_unique<Handles>()) {
  // Releasing a child that has ended already must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int out[2];
  int in[2];
  if (::pipe(out) != 0) return;
  if (::pipe(in) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child takes the pipes' ends as its standard input and output and then drops all four
  // original descriptors; a leftover copy of in[1] in the child would keep its own input open
  // after Release.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // word.data() gives the writable pointers posix_spawn takes; `words` must outlive the spawn
  // call.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed just above so that ReadLine sees end of output once the child
  // exits. On a failed spawn the test's ends are still kept, for the destructor to close, and
  // ReadLine then returns empty at once.
  handles_->output = out[0];
  handles_->input = in[1];
  if (spawned) handles_->pid = pid;
}

HelperProcess::~HelperProcess() {
  Release();
  (void)Wait();
  if (handles_->output >= 0) ::close(handles_->output);
}

bool HelperProcess::Started() const { return handles_->pid > 0; }

std::string HelperProcess::ReadLine() {
  std::string line;
  char byte = 0;
  // One byte per read, so nothing past the newline is taken from the pipe; end of output or a
  // failed read ends the line.
  while (handles_->output >= 0 && ::read(handles_->output, &byte, 1) == 1 && byte != '\n') {
    line += byte;
  }
  return line;
}

void HelperProcess::Release() {
  if (handles_->input >= 0) ::close(std::exchange(handles_->input, -1));
}

int HelperProcess::Wait() {
  if (handles_->pid <= 0) return -1;
  // The helpers end themselves after a minute, so this wait is bounded.
  int status = 0;
  // The pid is cleared before waiting, so a second Wait, as from the destructor, returns -1 at
  // once; a child ended by a signal also gives -1.
  if (::waitpid(std::exchange(handles_->pid, -1), &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SiblingExecutable(const std::string& name) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink does not add a null and stops at the buffer's size, so a full buffer counts as a
  // failure and the bare name comes back.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return name;
  std::string path(buffer, static_cast<size_t>(length));
  // For /build/tests/engine_test and "helper" this gives /build/tests/helper; with no slash, rfind
  // gives npos and npos + 1 is 0, leaving just the name.
  return path.substr(0, path.rfind('/') + 1) + name;
}

}  // namespace lodex::testing_support
