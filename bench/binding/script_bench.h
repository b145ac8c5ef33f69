// The harness of the script-level benchmarks: one interpreter with the binding and, when Debian's
// libsqlite3-tcl is installed, Tcl's sqlite3 package, in which benchmark procedures run; and a
// console reporter that ends the run with the time ratios of chosen pairs of benchmarks.
#pragma once

#include <benchmark/benchmark.h>
#include <tcl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binding/lodextcl.h"

namespace bench_support {

class ScriptBench {
 public:
  // A new interpreter with the binding, the procedures of `script` and sqlite3 when available.
  explicit ScriptBench(const char* script) {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    Lodextcl_Init(interp_);
    Tcl_Eval(interp_, script);
    const std::string load = std::string("load ") + SQLITE_TCL_LIBRARY + " Sqlite3";
    hasSqlite_ = *SQLITE_TCL_LIBRARY != '\0' && Tcl_Eval(interp_, load.c_str()) == TCL_OK;
  }
  ScriptBench(const ScriptBench&) = delete;
  ScriptBench& operator=(const ScriptBench&) = delete;

  bool hasSqlite() const { return hasSqlite_; }

  // Evaluates `command`; false after reporting its error to the benchmark.
  bool run(benchmark::State& state, const std::string& command) {
    if (Tcl_Eval(interp_, command.c_str()) == TCL_OK) return true;
    state.SkipWithError(Tcl_GetStringResult(interp_));
    return false;
  }

  // Runs `proc` with a file of the given name in the temporary directory and `rows`.
  bool run(benchmark::State& state, const char* proc, const char* file, int rows) {
    return run(state, std::string(proc) + " " + path(file) + " " + std::to_string(rows));
  }

  static std::string path(const char* file) {
    return (std::filesystem::temp_directory_path() / file).string();
  }

 private:
  Tcl_Interp* interp_;
  bool hasSqlite_ = false;
};

// Prints what the console reporter prints, then one line per pair: the first benchmark's real
// time per iteration divided by the second's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        times_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const auto& [first, second] : pairs_) {
      const auto a = times_.find(first);
      const auto b = times_.find(second);
      if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
      std::printf("ratio %-28s / %-28s = %8.3f\n", first.c_str(), second.c_str(),
                  a->second / b->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
};

}  // namespace bench_support
