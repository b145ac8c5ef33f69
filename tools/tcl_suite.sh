#!/usr/bin/env bash
# Runs test files of Tcl's own suite, from the tcl8.6 sources in the dependency cache, with a
# build's runtime and with the tclsh built from the same sources, file by file and taking turns,
# each run in a scratch folder of its own, and lists the tests whose outcome differs between the
# two, then each file's totals side by side. A Windows build (build-windows) runs vandrel.exe and
# tclsh86s.exe under Wine; a Linux build runs vandrel and tclsh.
# Usage: tools/tcl_suite.sh ?BUILD-DIR? ?FILE-PATTERN...?
#   BUILD-DIR defaults to build; the patterns (tcltest -file) default to every file on Linux and,
#   under Wine, to the files that touch what the runtime changes: files, channels, encodings,
#   zlib, clock, info and interps.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deps=${VANDREL_DEPS:-$repo/.deps}
build=$(realpath "${1:-build}")
shift || true
patterns=("$@")
tests="$deps/tcl/src/tests"

# Each interpreter's command words: under Wine for a Windows build. The Linux tclsh is told where
# its script library lies, as an installed tclsh finds it before it sets up its encodings; the
# Windows one finds it beside its build folder by itself.
if [ -e "$build/runtime/vandrel.exe" ]; then
  vandrel_cmd=(wine "$build/runtime/vandrel.exe")
  tclsh_cmd=(wine "$deps/tcl/windows-x86_64/tclsh86s.exe")
  export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ${#patterns[@]} -eq 0 ]; then
    patterns=('file*.test' 'io*.test' 'fCmd.test' 'encoding.test' 'cmdAH.test' 'zlib.test'
              'clock.test' 'info.test' 'interp.test' 'winFCmd.test' 'winFile.test' 'chan*.test')
  fi
else
  vandrel_cmd=("$build/runtime/vandrel")
  tclsh_cmd=(env TCL_LIBRARY="$deps/tcl/lib/tcl8.6" "$deps/tcl/linux-x86_64/tclsh")
  [ ${#patterns[@]} -eq 0 ] && patterns=('*.test')
fi
for f in "$tests/all.tcl" "${vandrel_cmd[-1]}" "${tclsh_cmd[-1]}"; do
  [ -e "$f" ] || { echo "tcl_suite: $f is missing: build the runtime first" >&2; exit 1; }
done
vandrel_name=$(basename "${vandrel_cmd[-1]}")
tclsh_name=$(basename "${tclsh_cmd[-1]}")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A test file that hangs is stopped after this many seconds and said so.
limit=${TCL_SUITE_TIMEOUT:-600}

# The test files the patterns name, in order.
files=()
for pattern in "${patterns[@]}"; do
  for f in "$tests"/$pattern; do [ -e "$f" ] && files+=("$(basename "$f")"); done
done

# Runs one test file with one interpreter (tclsh or vandrel) in a scratch folder of its own;
# appends its report to $scratch/<name>.log, and a line saying so when it was stopped.
run_file() {
  local name=$1 file=$2 status=0
  local -n command="${name}_cmd"
  mkdir -p "$scratch/$name/$file"
  (cd "$scratch/$name/$file" &&
    timeout "$limit" "${command[@]}" "$tests/$file" -tmpdir "$scratch/$name/$file" \
      >> "$scratch/$name.log" 2>&1 < /dev/null) || status=$?
  if [ "$status" = 124 ]; then echo "$file: stopped after $limit s" >> "$scratch/$name.log"; fi
}

: > "$scratch/tclsh.log"
: > "$scratch/vandrel.log"
for file in "${files[@]}"; do
  run_file tclsh "$file"
  run_file vandrel "$file"
done

# The names of the failed tests; under Wine the reports end their lines with CR LF.
failed() {
  tr -d '\r' < "$scratch/$1.log" | sed -n 's/^==== \([^ ]*\) FAILED$/\1/p' | sort -u
}
failed tclsh > "$scratch/tclsh.failed"
failed vandrel > "$scratch/vandrel.failed"

echo "Files: ${files[*]}"
echo "Failing with $vandrel_name only:"
comm -13 "$scratch/tclsh.failed" "$scratch/vandrel.failed" | sed 's/^/  /'
echo "Failing with $tclsh_name only:"
comm -23 "$scratch/tclsh.failed" "$scratch/vandrel.failed" | sed 's/^/  /'
echo "Totals ($tclsh_name, then $vandrel_name):"
for name in tclsh vandrel; do
  tr -d '\r' < "$scratch/$name.log" | grep -E '^[A-Za-z0-9_.]+\.test:' | sed "s/^/  $name: /"
done
echo "Sums (tclsh, then vandrel):"
for name in tclsh vandrel; do
  tr -d '\r' < "$scratch/$name.log" | grep -E '^[A-Za-z0-9_.]+\.test:' |
    awk -v name="$name" '{ for (i = 2; i < NF; i += 2) sum[$i] += $(i + 1) }
      END { printf "  %s: Total %d Passed %d Skipped %d Failed %d\n", name,
            sum["Total"], sum["Passed"], sum["Skipped"], sum["Failed"] }'
done
