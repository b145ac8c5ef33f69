#!/usr/bin/env bash
# Runs each named fuzz target for the given seconds in one process (one core), over its growing
# corpus and its seeds, and prints the tail of its log and its inputs a second: the executed units
# of libFuzzer's final stats over the wall-clock seconds the run took. Each log stays in
# BUILD_DIR/findings/TARGET.log.
# Usage: run_targets.sh BUILD_DIR SECONDS TARGET...
set -uo pipefail

build=$1 seconds=$2
shift 2
summary=()
for t in "$@"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  log="$build/findings/$t.log"
  start=$(date +%s%N)
  "$build/${t}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
    "$build/corpus/$t" "$build/seeds/$t" >"$log" 2>&1
  status=$?
  elapsed_ns=$(( $(date +%s%N) - start ))
  grep -v '^stat::' "$log" | tail -n 3
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(awk -v u="${units:-0}" -v ns="$elapsed_ns" 'BEGIN { printf "%.0f", u / (ns / 1e9) }')
  line=$(printf '%-12s %10s inputs in %5.1f s: %8s inputs a second' "$t" "${units:-?}" \
         "$(awk -v ns="$elapsed_ns" 'BEGIN { print ns / 1e9 }')" "$rate")
  [ "$status" -ne 0 ] && line+=" (exit $status: see $log)"
  echo "$line"
  summary+=("$line")
done
echo "fuzz-run summary:"
printf '  %s\n' "${summary[@]}"
