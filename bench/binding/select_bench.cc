// lodex::select over 1M rows of (name, size:I) against the same queries through Tcl's sqlite3
// package, without an index and with one, in the same run: equality on the text property, and
// an inclusive -min/-max range on the integer property. The run ends with the time ratios. (A memo
// channel's read of a big cell against lodex::get is memo_read_bench.tcl, run by the runtime.)

#include "bench/binding/script_bench.h"

namespace {

constexpr int kRows = 1000000;

constexpr const char* kScript = R"tcl(
proc lodexFill {path n} {
    file delete $path
    lodex::file open sel $path
    lodex::view layout sel.t {name size:I}
    for {set k 0} {$k < $n} {incr k} {
        lodex::row append sel.t name n$k size $k
    }
    lodex::file commit sel
    lodex::file close sel
    lodex::file open sel $path -readonly
}
proc sqliteFill {path n indexed} {
    file delete $path
    sqlite3 sdb$indexed $path
    sdb$indexed eval {create table t(name text, size integer)}
    sdb$indexed transaction {
        for {set k 0} {$k < $n} {incr k} {
            set name n$k
            sdb$indexed eval {insert into t values($name, $k)}
        }
    }
    if {$indexed} {
        sdb$indexed eval {create index t_name on t(name collate nocase)}
        sdb$indexed eval {create index t_size on t(size)}
    }
}
proc lodexEqual {} { lodex::select sel.t name N654321 }
proc lodexRange {} { lodex::select sel.t -min size 400000 -max size 400099 }
proc sqliteEqual {indexed} {
    sdb$indexed eval {select rowid - 1 from t where name = 'N654321' collate nocase}
}
proc sqliteRange {indexed} {
    sdb$indexed eval {select rowid - 1 from t where size between 400000 and 400099}
}
)tcl";

bench_support::ScriptBench& scripts() {
  static bench_support::ScriptBench bench(kScript);
  return bench;
}

// Fills each store once for the whole run.
bool ready(benchmark::State& state, const std::string& fill) {
  static std::map<std::string, bool> filled;
  if (!filled[fill]) filled[fill] = scripts().run(state, fill);
  return filled[fill];
}

std::string lodexFill() {
  return "lodexFill " + scripts().path("bench-select.dat") + " " + std::to_string(kRows);
}
std::string sqliteFill(int indexed) {
  return "sqliteFill " + scripts().path(indexed ? "bench-select-index.db" : "bench-select.db") +
         " " + std::to_string(kRows) + " " + std::to_string(indexed);
}

void Query(benchmark::State& state, const std::string& fill, const std::string& query) {
  if (!ready(state, fill)) return;
  for (auto _ : state) {
    if (!scripts().run(state, query)) return;
  }
}

void SqliteQuery(benchmark::State& state, int indexed, const std::string& query) {
  if (!scripts().hasSqlite()) return state.SkipWithError("no sqlite3 package");
  Query(state, sqliteFill(indexed), query + " " + std::to_string(indexed));
}

void lodexEqual(benchmark::State& state) { Query(state, lodexFill(), "lodexEqual"); }
void sqliteEqual(benchmark::State& state) { SqliteQuery(state, 0, "sqliteEqual"); }
void sqliteEqualIndexed(benchmark::State& state) { SqliteQuery(state, 1, "sqliteEqual"); }
void lodexRange(benchmark::State& state) { Query(state, lodexFill(), "lodexRange"); }
void sqliteRange(benchmark::State& state) { SqliteQuery(state, 0, "sqliteRange"); }
void sqliteRangeIndexed(benchmark::State& state) { SqliteQuery(state, 1, "sqliteRange"); }

// Equality on the text property (letter case ignored on both sides).
BENCHMARK(lodexEqual)->Unit(benchmark::kMillisecond);
BENCHMARK(sqliteEqual)->Unit(benchmark::kMillisecond);
BENCHMARK(sqliteEqualIndexed)->Unit(benchmark::kMicrosecond);
// 100 rows by an inclusive range of the integer property.
BENCHMARK(lodexRange)->Unit(benchmark::kMillisecond);
BENCHMARK(sqliteRange)->Unit(benchmark::kMillisecond);
BENCHMARK(sqliteRangeIndexed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_support::RatioReporter reporter({{"lodexEqual", "sqliteEqual"},
                                         {"lodexEqual", "sqliteEqualIndexed"},
                                         {"lodexRange", "sqliteRange"},
                                         {"lodexRange", "sqliteRangeIndexed"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
