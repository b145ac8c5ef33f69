#!/usr/bin/env bash
# Runs each named fuzz target for the given seconds in one process (one core), over its growing
# corpus and its seeds, and prints the tail of its log and its inputs a second: the executed units
# of libFuzzer's final stats over the wall-clock seconds the run took. Each log stays in
# BUILD_DIR/findings/TARGET.log.
# Usage: run_targets.sh BUILD_DIR SECONDS TARGET...
set -uo pipefail

build=$1 seconds=$2
# A feature counts as rare to libFuzzer's power schedule until it has been hit this often. Every
# input runs its features against the list of rare ones, and these targets have some 10,000
# features: at the default of 255 hits the list stays that long for minutes, and keeping it cost
# more than the targets themselves (half of all time in a 30-second profile of the load target).
rare_hits=16
shift 2
summary=()
for t in "$@"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  log="$build/findings/$t.log"
  start=$(date +%s%N)
  "$build/${t}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -entropic_feature_frequency_threshold="$rare_hits" \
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
