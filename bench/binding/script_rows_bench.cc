// Script-level row throughput: 100k rows of (name, integer, double) appended with lodex::row append
// and committed, then the file reopened and every row read back with lodex::get; the same work
// with Tcl's sqlite3 package (one transaction, statements with variables through `db eval`) in the
// same run, so the ratios can be read off one report.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "binding/lodextcl.h"

namespace {

constexpr int kRows = 100000;

// The procedures each benchmark runs; every one takes a file path and a row count.
constexpr const char* kScript = R"tcl(
proc lodexWrite {path n} {
    file delete $path
    lodex::file open bench $path
    lodex::view layout bench.t {name i:I d:D}
    for {set k 0} {$k < $n} {incr k} {
        lodex::row append bench.t name n$k i $k d [expr {$k * 0.5}]
    }
    lodex::file commit bench
    lodex::file close bench
}
proc lodexRead {path n} {
    lodex::file open bench $path -readonly
    set sum 0
    for {set k 0} {$k < $n} {incr k} {
        lassign [lodex::get bench.t!$k name i d] name i d
        incr sum $i
    }
    lodex::file close bench
    return $sum
}
proc lodexLoop {path n} {
    lodex::file open bench $path -readonly
    set sum 0
    lodex::loop c bench.t {
        lassign [lodex::get $c name i d] name i d
        incr sum $i
    }
    lodex::file close bench
    return $sum
}
proc sqliteWrite {path n} {
    file delete $path
    sqlite3 sdb $path
    sdb eval {create table t(name text, i integer, d real)}
    sdb transaction {
        for {set k 0} {$k < $n} {incr k} {
            set name n$k
            set d [expr {$k * 0.5}]
            sdb eval {insert into t values($name, $k, $d)}
        }
    }
    sdb close
}
proc sqliteRead {path n} {
    sqlite3 sdb $path
    set sum 0
    for {set k 1} {$k <= $n} {incr k} {
        sdb eval {select name, i, d from t where rowid = $k} row {}
        incr sum $row(i)
    }
    sdb close
    return $sum
}
proc sqliteScan {path n} {
    sqlite3 sdb $path
    set sum 0
    sdb eval {select name, i, d from t} { incr sum $i }
    sdb close
    return $sum
}
)tcl";

class ScriptBench {
 public:
  static ScriptBench& instance() {
    static ScriptBench bench;
    return bench;
  }

  bool hasSqlite() const { return hasSqlite_; }

  // Runs `proc` on `file` (in the temporary directory) with kRows; false after reporting an error.
  bool run(benchmark::State& state, const char* proc, const char* file) {
    const std::string command = std::string(proc) + " " + path(file) + " " + std::to_string(kRows);
    if (Tcl_Eval(interp_, command.c_str()) == TCL_OK) return true;
    state.SkipWithError(Tcl_GetStringResult(interp_));
    return false;
  }

 private:
  ScriptBench() {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    Lodextcl_Init(interp_);
    Tcl_Eval(interp_, kScript);
    const std::string load = std::string("load ") + SQLITE_TCL_LIBRARY + " Sqlite3";
    hasSqlite_ = *SQLITE_TCL_LIBRARY != '\0' && Tcl_Eval(interp_, load.c_str()) == TCL_OK;
  }

  static std::string path(const char* file) {
    return (std::filesystem::temp_directory_path() / file).string();
  }

  Tcl_Interp* interp_;
  bool hasSqlite_ = false;
};

void lodexWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (!ScriptBench::instance().run(state, "lodexWrite", "bench-lodex.dat")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void lodexRead(benchmark::State& state) {
  if (!ScriptBench::instance().run(state, "lodexWrite", "bench-lodex.dat")) return;
  for (auto _ : state) {
    if (!ScriptBench::instance().run(state, "lodexRead", "bench-lodex.dat")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void lodexLoop(benchmark::State& state) {
  if (!ScriptBench::instance().run(state, "lodexWrite", "bench-lodex.dat")) return;
  for (auto _ : state) {
    if (!ScriptBench::instance().run(state, "lodexLoop", "bench-lodex.dat")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void sqliteWrite(benchmark::State& state) {
  if (!ScriptBench::instance().hasSqlite()) return state.SkipWithError("no sqlite3 package");
  for (auto _ : state) {
    if (!ScriptBench::instance().run(state, "sqliteWrite", "bench-sqlite.db")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void sqliteRead(benchmark::State& state) {
  if (!ScriptBench::instance().hasSqlite()) return state.SkipWithError("no sqlite3 package");
  if (!ScriptBench::instance().run(state, "sqliteWrite", "bench-sqlite.db")) return;
  for (auto _ : state) {
    if (!ScriptBench::instance().run(state, "sqliteRead", "bench-sqlite.db")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void sqliteScan(benchmark::State& state) {
  if (!ScriptBench::instance().hasSqlite()) return state.SkipWithError("no sqlite3 package");
  if (!ScriptBench::instance().run(state, "sqliteWrite", "bench-sqlite.db")) return;
  for (auto _ : state) {
    if (!ScriptBench::instance().run(state, "sqliteScan", "bench-sqlite.db")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Appending and committing 100k rows.
BENCHMARK(lodexWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(sqliteWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
// Reopening and reading every row back by its row number.
BENCHMARK(lodexRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(sqliteRead)->Unit(benchmark::kMillisecond)->Iterations(3);
// Reopening and visiting every row in order (lodex::loop, a sqlite3 select loop).
BENCHMARK(lodexLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(sqliteScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
