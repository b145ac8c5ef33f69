// Script-level row throughput: 100k rows of (name, integer, double) appended with lodex::row append
// and committed, then the file reopened and every row read back with lodex::get; the same work
// with Tcl's sqlite3 package (one transaction, statements with variables through `db eval`) in the
// same run, so the ratios can be read off one report.

#include "bench/binding/script_bench.h"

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

bench_support::ScriptBench& scripts() {
  static bench_support::ScriptBench bench(kScript);
  return bench;
}

// Runs `proc` on `file` with kRows; false after reporting an error.
bool run(benchmark::State& state, const char* proc, const char* file) {
  return scripts().run(state, proc, file, kRows);
}

void lodexWrite(benchmark::State& state) {
  for (auto _ : state) {
    if (!run(state, "lodexWrite", "bench-lodex.dat")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void lodexRead(benchmark::State& state) {
  if (!run(state, "lodexWrite", "bench-lodex.dat")) return;
  for (auto _ : state) {
    if (!run(state, "lodexRead", "bench-lodex.dat")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void lodexLoop(benchmark::State& state) {
  if (!run(state, "lodexWrite", "bench-lodex.dat")) return;
  for (auto _ : state) {
    if (!run(state, "lodexLoop", "bench-lodex.dat")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void sqliteWrite(benchmark::State& state) {
  if (!scripts().hasSqlite()) return state.SkipWithError("no sqlite3 package");
  for (auto _ : state) {
    if (!run(state, "sqliteWrite", "bench-sqlite.db")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void sqliteRead(benchmark::State& state) {
  if (!scripts().hasSqlite()) return state.SkipWithError("no sqlite3 package");
  if (!run(state, "sqliteWrite", "bench-sqlite.db")) return;
  for (auto _ : state) {
    if (!run(state, "sqliteRead", "bench-sqlite.db")) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void sqliteScan(benchmark::State& state) {
  if (!scripts().hasSqlite()) return state.SkipWithError("no sqlite3 package");
  if (!run(state, "sqliteWrite", "bench-sqlite.db")) return;
  for (auto _ : state) {
    if (!run(state, "sqliteScan", "bench-sqlite.db")) return;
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
