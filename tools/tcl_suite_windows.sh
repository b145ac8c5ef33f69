#!/usr/bin/env bash
# Runs test files of Tcl's own suite, from the tcl8.6 sources the Windows build unpacked, with
# vandrel.exe and with tclsh86s.exe under Wine, file by file and taking turns, each run in a
# scratch folder of its own, and lists the tests whose outcome differs between the two, then each
# file's totals side by side.
# Usage: tools/tcl_suite_windows.sh ?BUILD-DIR? ?FILE-PATTERN...?
#   BUILD-DIR defaults to build-windows; the patterns (tcltest -file) default to the files that
#   touch what the runtime changes: files, channels, encodings, zlib, clock, info and interps.
set -euo pipefail

build=${1:-build-windows}
shift || true
patterns=("$@")
if [ ${#patterns[@]} -eq 0 ]; then
  patterns=('file*.test' 'io*.test' 'fCmd.test' 'encoding.test' 'cmdAH.test' 'zlib.test'
            'clock.test' 'info.test' 'interp.test' 'winFCmd.test' 'winFile.test' 'chan*.test')
fi

build=$(realpath "$build")
tests="$build/deps/tcl-windows/src/tests"
vandrel="$build/runtime/vandrel.exe"
tclsh="$build/deps/tcl-windows/build/tclsh86s.exe"
for f in "$tests/all.tcl" "$vandrel" "$tclsh"; do
  [ -e "$f" ] || { echo "tcl_suite_windows: $f is missing: run make windows first" >&2; exit 1; }
done

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A test file that hangs under Wine is stopped after this many seconds and said so.
limit=${TCL_SUITE_TIMEOUT:-600}

# The test files the patterns name, in order.
files=()
for pattern in "${patterns[@]}"; do
  for f in "$tests"/$pattern; do [ -e "$f" ] && files+=("$(basename "$f")"); done
done

# Runs one test file with one interpreter in a scratch folder of its own; appends its report to
# $scratch/<name>.log, and a line saying so when it was stopped.
run_file() {
  local name=$1 program=$2 file=$3 status=0
  mkdir -p "$scratch/$name/$file"
  (cd "$scratch/$name/$file" &&
    timeout "$limit" wine "$program" "$tests/$file" -tmpdir "$scratch/$name/$file" \
      >> "$scratch/$name.log" 2>&1 < /dev/null) || status=$?
  if [ "$status" = 124 ]; then echo "$file: stopped after $limit s" >> "$scratch/$name.log"; fi
}

: > "$scratch/tclsh86s.log"
: > "$scratch/vandrel.log"
for file in "${files[@]}"; do
  run_file tclsh86s "$tclsh" "$file"
  run_file vandrel "$vandrel" "$file"
done

# The names of the failed tests; the reports end their lines with CR LF.
failed() {
  tr -d '\r' < "$scratch/$1.log" | sed -n 's/^==== \([^ ]*\) FAILED$/\1/p' | sort -u
}
failed tclsh86s > "$scratch/tclsh86s.failed"
failed vandrel > "$scratch/vandrel.failed"

echo "Files: ${files[*]}"
echo "Failing with vandrel.exe only:"
comm -13 "$scratch/tclsh86s.failed" "$scratch/vandrel.failed" | sed 's/^/  /'
echo "Failing with tclsh86s.exe only:"
comm -23 "$scratch/tclsh86s.failed" "$scratch/vandrel.failed" | sed 's/^/  /'
echo "Totals (tclsh86s.exe, then vandrel.exe):"
for name in tclsh86s vandrel; do
  tr -d '\r' < "$scratch/$name.log" | grep -E '^[A-Za-z0-9_.]+\.test:' | sed "s/^/  $name: /"
done
