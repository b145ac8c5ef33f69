// A helper executable of the engine's tests run as a child process, joined to the test by pipes:
// the test reads the lines the child writes on its standard output and ends the child's standard
// input to release it. Spawned the same way on every platform (no fork), so that the suites that
// need a second process run on Windows too.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lodex::testing_support {

class HelperProcess {
 public:
  // Starts `program` with `arguments`; its standard error is the test's. Started() tells whether
  // the system started it.
  HelperProcess(const std::string& program, const std::vector<std::string>& arguments);
  // Releases the child and waits for it, as Release and Wait do.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool Started() const;
  // The next line the child wrote, without its line end; empty once the child's output ended.
  std::string ReadLine();
  // Ends the child's standard input, which the helpers take as the word to finish.
  void Release();
  // The child's exit code, once it ended; -1 when it could not be waited for. The helpers end
  // themselves after a minute, so the wait is bounded (on Windows a child still running after a
  // minute is ended too).
  int Wait();

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// The path of the helper executable `name` built beside the running test executable (with the
// platform's executable suffix).
std::string SiblingExecutable(const std::string& name);

}  // namespace lodex::testing_support
