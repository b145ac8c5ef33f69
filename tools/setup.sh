#!/usr/bin/env bash
# Prepares a machine and a build directory for building Vandrel:
#  1. installs the Debian packages the build and the tests need, when any is missing;
#     with "bench" as second argument, also those `make bench` needs (SQLite's headers, gnuplot);
#  2. fetches the tcl-vfs and itcl3 packages (never installed) and extracts only the files the
#     runtime embeds or carries into <build>/deps.
# Run it again and it does nothing.
set -euo pipefail

build_dir=${1:-build}
deps_dir="$build_dir/deps"

packages=(g++ cmake make tcl8.6 tcl8.6-dev zlib1g-dev libgtest-dev libbenchmark-dev libsqlite3-tcl bsdutils)
if [ "${2:-}" = bench ]; then packages+=(libsqlite3-dev gnuplot-nox); fi
# The fuzzers (`make fuzz`) also need clang and its libFuzzer runtime.
if [ "${2:-}" = fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
# `make test-valgrind` runs the engine's tests under memcheck.
if [ "${2:-}" = valgrind ]; then packages+=(valgrind); fi

package_missing() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" != "install ok installed" ]
}

apt_updated=no
apt_update_once() {
  if [ "$apt_updated" = no ]; then
    apt-get update -qq
    apt_updated=yes
  fi
}

install_missing_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    if package_missing "$p"; then missing+=("$p"); fi
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "setup: installing ${missing[*]}"
  apt_update_once
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Downloads one .deb into the cache (once) and prints its path.
fetch_deb() {
  local name=$1 cache="$deps_dir/debs" deb
  mkdir -p "$cache"
  deb=$(ls "$cache"/"${name}"_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$cache" && { apt-get download -qq "$name" 2>/dev/null || { apt_update_once >&2; apt-get download -qq "$name"; }; }) >&2
    deb=$(ls "$cache"/"${name}"_*.deb | head -n 1)
  fi
  echo "$deb"
}

# Extracts the named members of a .deb, flattened into one directory; nothing else is unpacked.
extract_members() {
  local deb=$1 target=$2; shift 2
  local stage="$target.stage"
  rm -rf "$stage" && mkdir -p "$stage" "$target"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$stage" "$@"
  for member in "$@"; do mv "$stage/$member" "$target/"; done
  rm -rf "$stage"
}

extract_dependency_files() {
  local stamp="$deps_dir/.extracted"
  [ -f "$stamp" ] && return
  local vfs_dir=./usr/lib/tcltk/x86_64-linux-gnu/vfs1.4.2
  extract_members "$(fetch_deb tcl-vfs)" "$deps_dir/vfs" \
    $vfs_dir/libvfs1.4.2.so $vfs_dir/vfsUtils.tcl $vfs_dir/vfsUrl.tcl $vfs_dir/zipvfs.tcl \
    $vfs_dir/tarvfs.tcl $vfs_dir/ftpvfs.tcl $vfs_dir/httpvfs.tcl
  extract_members "$(fetch_deb itcl3)" "$deps_dir/itcl" \
    ./usr/lib/x86_64-linux-gnu/libitcl3.4.so.1 ./usr/share/tcltk/itcl3.4/itcl.tcl
  touch "$stamp"
}

install_missing_packages
extract_dependency_files
