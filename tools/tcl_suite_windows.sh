#!/usr/bin/env bash
# Runs test files of Tcl's own suite, from the tcl8.6 sources the Windows build unpacked, with
# vandrel.exe and with tclsh86s.exe under Wine, each in a scratch folder of its own, and lists the
# tests whose outcome differs between the two, then each file's totals side by side.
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

# Runs the chosen files with one interpreter; its report goes to $scratch/<name>.log.
run_suite() {
  local name=$1 program=$2
  mkdir -p "$scratch/$name"
  (cd "$scratch/$name" &&
    wine "$program" "$tests/all.tcl" -tmpdir "$scratch/$name" -file "${patterns[*]}" \
      > "$scratch/$name.log" 2>&1 < /dev/null) || true
}

run_suite tclsh86s "$tclsh"
run_suite vandrel "$vandrel"

failed() {
  sed -n 's/^==== \([^ ]*\) FAILED$/\1/p' "$scratch/$1.log" | sort -u
}
failed tclsh86s > "$scratch/tclsh86s.failed"
failed vandrel > "$scratch/vandrel.failed"

echo "Files: ${patterns[*]}"
echo "Failing with vandrel.exe only:"
comm -13 "$scratch/tclsh86s.failed" "$scratch/vandrel.failed" | sed 's/^/  /'
echo "Failing with tclsh86s.exe only:"
comm -23 "$scratch/tclsh86s.failed" "$scratch/vandrel.failed" | sed 's/^/  /'
echo "Totals (tclsh86s.exe, then vandrel.exe):"
for name in tclsh86s vandrel; do
  grep -E '^[A-Za-z0-9_.]+\.test:|^all\.tcl:|Test file error|crashed' "$scratch/$name.log" |
    sed "s/^/  $name: /"
done
