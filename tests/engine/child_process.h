// Child processes for the tests of several processes on one file: a forked child running a
// function, and a helper executable stopped (SIGSTOP) while it holds a file's version lock.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace lodex::testing_support {

// A child process running `body`, joined to this one by two pipes: the child signals (Signal) and
// waits to be released (AwaitRelease); the parent waits for signals and releases, with a byte, as
// children forked later hold copies of the pipes' ends. A child stuck for a minute is ended.
class Child {
 public:
  class Link {
   public:
    void Signal() const { (void)!::write(toParent_, "s", 1); }
    void AwaitRelease() const {
      char byte = 0;
      (void)!::read(fromParent_, &byte, 1);
    }

   private:
    friend class Child;
    int toParent_ = -1;
    int fromParent_ = -1;
  };

  explicit Child(const std::function<int(const Link&)>& body) {
    // Releasing a child that has ended already must not end this process.
    ::signal(SIGPIPE, SIG_IGN);
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(60);
      ::close(up[0]);
      ::close(down[1]);
      Link link;
      link.toParent_ = up[1];
      link.fromParent_ = down[0];
      // No destructor of the parent's objects may run here (a TempFile would remove its folder).
      ::_exit(body(link));
    }
    ::close(up[1]);
    ::close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
  }
  ~Child() {
    Release();
    (void)Wait();
    ::close(fromChild_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  // True once the child signalled; false when it ended without.
  bool AwaitSignal() const {
    char byte = 0;
    return ::read(fromChild_, &byte, 1) == 1;
  }
  // True when a signal of the child is waiting, or it ended; takes the signal without waiting.
  bool HasSignalled() const {
    pollfd ready{fromChild_, POLLIN, 0};
    if (::poll(&ready, 1, 0) != 1) return false;
    (void)AwaitSignal();
    return true;
  }
  void Release() {
    if (toChild_ < 0) return;
    (void)!::write(toChild_, "r", 1);
    ::close(std::exchange(toChild_, -1));
  }
  // The child's exit code (-1 when it did not exit normally).
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
  int exitCode_ = -1;
};

// The helper version_holder on `path` as `mode` ("reader" or "extend"), stopped while it holds the
// file's version lock: a reader in its load, an extend writer in its commit. Killed on Kill or
// destruction; the version lock goes with it.
class StoppedHolder {
 public:
  StoppedHolder(const char* path, const char* mode) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(VANDREL_VERSION_HOLDER, VANDREL_VERSION_HOLDER, path, mode, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // "held" arrives once the lock is taken; end of file when the helper failed.
    char text[8] = {};
    held_ = pid_ > 0 && ::read(out[0], text, sizeof text) > 0 && std::string(text).rfind("held", 0) == 0;
    ::close(out[0]);
    int status = 0;
    // Stopped, not just about to stop.
    held_ = held_ && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedHolder() { Kill(); }
  StoppedHolder(const StoppedHolder&) = delete;
  StoppedHolder& operator=(const StoppedHolder&) = delete;

  bool Held() const { return held_; }
  // Ends the helper where it stopped, as a crash would.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace lodex::testing_support
