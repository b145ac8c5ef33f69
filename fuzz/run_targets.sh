#!/usr/bin/env bash
# Runs each named fuzz target for the given seconds in one process (one core), over its growing
# corpus and its seeds, and prints the tail of its log and its inputs a second: the executed units
# of libFuzzer's final stats over the wall-clock seconds the run took, and over the CPU seconds it
# got (on a shared machine the two differ by the share of a core the run had). Each log stays in
# BUILD_DIR/findings/TARGET.log.
# Usage: run_targets.sh BUILD_DIR SECONDS TARGET...
set -uo pipefail

build=$1 seconds=$2
shift 2
# A feature counts as rare to libFuzzer's power schedule until it has been hit this often. Every
# input runs its features against the list of rare ones, and these targets have some 10,000
# features: at the default of 255 hits the list stays that long for minutes, and keeping it cost
# more than the targets themselves (half of all time in a 30-second profile of the load target).
rare_hits=16
TIMEFORMAT='%3R %3U %3S'
summary=()
for t in "$@"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  log="$build/findings/$t.log"
  times="$build/findings/$t.times"
  { time "$build/${t}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -entropic_feature_frequency_threshold="$rare_hits" \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
      "$build/corpus/$t" "$build/seeds/$t" >"$log" 2>&1; } 2>"$times"
  status=$?
  read -r wall user sys <"$times"
  grep -v '^stat::' "$log" | tail -n 3
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  line=$(awk -v t="$t" -v u="${units:-0}" -v w="$wall" -v user="$user" -v sys="$sys" '
    BEGIN {
      cpu = user + sys
      per_cpu = 0
      if (cpu > 0) per_cpu = u / cpu
      printf "%-12s %10d inputs in %5.1f s: %7.0f inputs a second (%7.0f a CPU second; %3.0f%% of a core)",
             t, u, w, u / w, per_cpu, 100 * cpu / w
    }')
  [ "$status" -ne 0 ] && line+=" (exit $status: see $log)"
  echo "$line"
  summary+=("$line")
done
echo "fuzz-run summary:"
printf '  %s\n' "${summary[@]}"
