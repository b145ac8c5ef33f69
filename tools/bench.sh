#!/usr/bin/env bash
# Runs every benchmark of a built tree and writes bench/REPORT.md.
#   usage: tools/bench.sh <build-dir>
# The side-by-side comparisons print tab-separated lines that tools/bench_report.tcl turns into one
# table of figures and ratios with plots; the other benchmarks print their own reports on the way.
# With VANDREL_BENCH_QUICK set, only the comparisons run, at up to 100k rows.
set -euo pipefail

build=${1:-build}
runtime="$build/runtime/vandrel"
lines="$build/bench-lines.tsv"
: > "$lines"
# The load the machine ran at goes into the report: ratios taken on a busy machine read differently.
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

if [ -z "${VANDREL_BENCH_QUICK:-}" ]; then
  "$build/bench/engine/engine_bench"
  "$build/bench/zlib/zlib_decompress_bench"
  "$build/bench/binding/script_rows_bench"
  "$build/bench/binding/select_bench"
  "$runtime" bench/archive/archive_bench.tcl
  "$runtime" bench/archive/delete_bench.tcl
  "$runtime" bench/binding/memo_read_bench.tcl
fi

echo "Comparisons (medians of interleaved runs):"
"$build/bench/peer/sqlite_peer_bench" | tee -a "$lines"
"$runtime" bench/peer/script_peer_bench.tcl | tee -a "$lines"
"$runtime" bench/peer/runtime_peer_bench.tcl | tee -a "$lines"
"$runtime" bench/peer/tools_peer_bench.tcl | tee -a "$lines"
# The Windows runtime's start-up under Wine, when `make windows` has built it.
windows_build=${VANDREL_WINDOWS_BUILD:-build-windows}
if [ -e "$windows_build/runtime/vandrel.exe" ] && command -v wine > /dev/null; then
  "$runtime" bench/peer/windows_startup_bench.tcl "$windows_build" | tee -a "$lines"
else
  echo "(no $windows_build/runtime/vandrel.exe or no wine: the Windows start-up is not measured)"
fi
echo
VANDREL_BENCH_LOAD="$load_at_start|$(cut -d' ' -f1-3 /proc/loadavg)|$(nproc)" \
  "$runtime" tools/bench_report.tcl "$lines" bench
