#!/usr/bin/env bash
# Prepares the machine and the dependency cache that every build folder uses:
#  1. installs the Debian packages the build and the tests need, when any is missing;
#  2. fetches the tcl-vfs binary package and the itcl3 source package (never installed) and
#     extracts only the files the runtime compiles or carries: the vfs package's scripts, and
#     Itcl's C sources and its itcl.tcl;
#  3. fetches the original tarball of the tcl8.6 source package and builds static Tcl from it for
#     each target asked for, and installs its script library (with its modules, time zones and
#     message catalogs) as Tcl's own Makefile lays it out: the library every runtime carries;
#  4. fetches the sqlite3 source package and prepares in sqlite/ the sources of SQLite and its Tcl
#     binding, which the runtime links in (prepare_sqlite below).
# Usage: tools/setup.sh ?PART...?, PART one of
#   bench     also what `make bench` needs (the system's SQLite and its Tcl package, gnuplot);
#   fuzz      clang and its libFuzzer runtime;
#   valgrind  valgrind;
#   windows   the mingw-w64 cross compiler, Wine, and Tcl built for 64-bit Windows;
#   arm64     the aarch64 cross compiler, qemu-user, and Tcl built for 64-bit ARM Linux.
# The cache is $VANDREL_DEPS, or .deps in the checkout. Run it again and it does nothing; when
# everything is there it needs neither root nor the network.
set -euo pipefail

repo_dir=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${VANDREL_DEPS:-$repo_dir/.deps}
parts=" $* "

# libedit-dev and libncurses-dev give the static archives of the shell's line editor (libedit,
# libbsd, libtinfo); tmux runs the shell's terminal test; GoogleTest and Google Benchmark build
# the tests and the benchmarks; python3 runs the engine's include checker; patch and xz-utils
# prepare SQLite's sources; file tells the release files' check that they are stripped.
packages=(g++ cmake make tcl8.6 libgtest-dev libbenchmark-dev bsdutils
          libedit-dev libncurses-dev tmux python3 patch xz-utils file)
# The benchmarks' peers use the system's SQLite: its library, its headers and its Tcl package.
case "$parts" in *" bench "*) packages+=(libsqlite3-dev libsqlite3-tcl gnuplot-nox) ;; esac
case "$parts" in *" fuzz "*) packages+=(clang libclang-rt-14-dev) ;; esac
case "$parts" in *" valgrind "*) packages+=(valgrind) ;; esac
# `make windows` cross-builds with mingw-w64 (its POSIX-threads flavour, for std::thread) and
# `make test-windows` runs the result under Wine.
case "$parts" in *" windows "*) packages+=(g++-mingw-w64-x86-64-posix wine64 wine) ;; esac
# `make linux-arm64` cross-builds with Debian's aarch64 compiler and `make test-arm64` runs the
# result with qemu-user.
case "$parts" in *" arm64 "*) packages+=(g++-aarch64-linux-gnu qemu-user) ;; esac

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

apt_source_files() {
  ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null || true
}

# `apt-get source` needs deb-src entries; when the machine has none, adds them for the same
# archives and suites as its binary entries (one-line and deb822 files alike).
ensure_source_entries() {
  local files
  files=$(apt_source_files)
  [ -z "$files" ] && return
  if grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' $files; then return; fi
  echo "setup: adding deb-src entries to the apt sources" >&2
  local f
  for f in $files; do
    case "$f" in
      *.sources)
        sed -E 's/^Types:.*/Types: deb-src/' "$f" > "/etc/apt/sources.list.d/vandrel-src-$(basename "$f")" ;;
      *)
        grep -E '^[[:space:]]*deb[[:space:]]' "$f" | sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/' \
          > "/etc/apt/sources.list.d/vandrel-src-$(basename "$f" .list).list" || true ;;
    esac
  done
  # An archive that serves no sources fails its part of the update; the tarball check below
  # decides whether the one source package needed arrived.
  apt-get update -qq >&2 || echo "setup: apt-get update reported errors (see above)" >&2
  apt_updated=yes
}

# Downloads the original tarball of a source package into the cache (once) and prints its path.
# apt-get also asks for the Debian patch tarball, which the archive may not serve: it then exits
# non-zero after the original has arrived, so the tarball decides, not the exit code. Package
# lists that predate the source entries are updated once and the download tried again.
fetch_orig_tarball() {
  local name=$1 cache="$deps_dir/src"
  mkdir -p "$cache"
  if [ -z "$(orig_tarball "$cache" "$name")" ]; then
    ensure_source_entries
    (cd "$cache" && apt-get source --download-only -qq "$name" || true) >&2
  fi
  if [ -z "$(orig_tarball "$cache" "$name")" ] && [ "$apt_updated" = no ]; then
    apt_update_once >&2
    (cd "$cache" && apt-get source --download-only -qq "$name" || true) >&2
  fi
  if [ -z "$(orig_tarball "$cache" "$name")" ]; then
    echo "setup: apt-get source did not fetch the original tarball of $name" >&2
    return 1
  fi
  orig_tarball "$cache" "$name"
}

orig_tarball() {
  ls "$1"/"$2"_*.orig.tar.* 2>/dev/null | head -n 1 || true
}

# Extracts the members of a source tarball that match the patterns (relative to the tarball's
# top folder; "*" never crosses a "/"), keeping their paths below the top folder.
extract_source_members() {
  local tarball=$1 target=$2; shift 2
  local patterns=()
  for p in "$@"; do patterns+=("*/$p"); done
  rm -rf "$target" && mkdir -p "$target"
  tar -x -f "$tarball" -C "$target" --strip-components=1 \
    --wildcards --no-wildcards-match-slash "${patterns[@]}"
}

extract_dependency_files() {
  local stamp="$deps_dir/.extracted-static"
  [ -f "$stamp" ] && return
  rm -rf "$deps_dir/vfs" "$deps_dir/itcl"
  local vfs_dir=./usr/lib/tcltk/x86_64-linux-gnu/vfs1.4.2
  extract_members "$(fetch_deb tcl-vfs)" "$deps_dir/vfs" \
    $vfs_dir/vfsUtils.tcl $vfs_dir/vfsUrl.tcl $vfs_dir/zipvfs.tcl \
    $vfs_dir/tarvfs.tcl $vfs_dir/ftpvfs.tcl $vfs_dir/httpvfs.tcl
  local itcl_tarball
  itcl_tarball=$(fetch_orig_tarball itcl3)
  extract_source_members "$itcl_tarball" "$deps_dir/itcl" \
    'generic/*.c' 'generic/*.h' 'library/itcl.tcl'
  touch "$stamp"
}

# The tcl8.6 sources, unpacked once into tcl/src for every target's build.
unpack_tcl_sources() {
  local src="$deps_dir/tcl/src"
  [ -f "$src/.unpacked" ] && return
  rm -rf "$src" && mkdir -p "$src"
  tar -x -f "$(fetch_orig_tarball tcl8.6)" -C "$src" --strip-components=1
  touch "$src/.unpacked"
}

# Builds static Tcl for one target into tcl/<target> with the configuration every target shares:
# the library (libtcl8.6.a, or libtcl86.a on Windows, which also holds the dde and registry
# packages), its stub library and its tclsh, the runtime's peer in Tcl's own test suite. Every
# target's library holds the zlib of Tcl's compat/zlib folder (configure is told the host has no
# zlib.h), so that all of them compress with the same code and none needs the host's libz.a.
# Linux's Tcl is compiled for size, with each function in a section of its own for the linker to
# drop and no unwind tables beyond what debuggers read from the debug info: it runs scripts as
# fast as at -O2, and the release file stays small. The marker .built holds the flags, so that a
# cache built with others is built again.
# Usage: build_tcl TARGET unix|win C-COMPILER ?CONFIGURE-ARG...?
build_tcl() {
  local target=$1 port=$2 compiler=$3; shift 3
  local objects="$deps_dir/tcl/$target"
  local optimize=""
  [ "$port" = unix ] && optimize="-Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables"
  [ -f "$objects/.built" ] && [ "$(cat "$objects/.built")" = "$optimize" ] && return
  # tclsh86s.exe gets the registry and dde packages linked in, as the runtime has them, so that
  # Tcl's tests of those packages run with both.
  local make_args=()
  [ "$port" = win ] && make_args=(EXTFLAGS=-DTCL_USE_STATIC_PACKAGES=1)
  [ -n "$optimize" ] && make_args+=("CFLAGS_OPTIMIZE=$optimize")
  unpack_tcl_sources
  rm -rf "$objects" && mkdir -p "$objects"
  echo "setup: building Tcl for $target (a few minutes)"
  (cd "$objects" &&
    CC=$compiler ac_cv_header_zlib_h=no "$deps_dir/tcl/src/$port/configure" \
      --disable-shared --enable-64bit "$@" > configure.log 2>&1 &&
    make -j"${JOBS:-2}" binaries "${make_args[@]}" > make.log 2>&1) || {
    echo "setup: building Tcl for $target failed: see $objects/*.log" >&2
    exit 1
  }
  printf '%s' "$optimize" > "$objects/.built"
}

# Tcl's script library as its Makefile installs it (lib/tcl8.6 with its encodings, time zones and
# message catalogs, lib/tcl8 with its modules), staged and moved to tcl/lib: the one library that
# every runtime carries (so that `clock` finds named zones on a machine without zoneinfo), and
# where each target's tclsh, in tcl/<target>, finds its own (../lib/tcl8.6).
install_tcl_library() {
  local top="$deps_dir/tcl"
  [ -f "$top/lib/.installed" ] && return
  local stage="$top/lib.stage"
  rm -rf "$stage" "$top/lib"
  (cd "$top/linux-x86_64" &&
    make INSTALL_ROOT="$stage" install-libraries install-tzdata install-msgs > install.log 2>&1) || {
    echo "setup: installing Tcl's script library failed: see $top/linux-x86_64/install.log" >&2
    exit 1
  }
  mv "$stage/usr/local/lib" "$top/lib"
  rm -rf "$stage"
  touch "$top/lib/.installed"
}

# Prints the parts of a unified diff that change files below src/ (the library's sources); the
# rest of Debian's series patches the build files, the tests and lemon's packaging.
library_hunks() {
  awk '/^diff / { keep = 0; next }
       /^--- / { getline plus; keep = (plus ~ /^\+\+\+ [^\/]+\/src\//); if (keep) print $0 "\n" plus; next }
       keep' "$1"
}

# SQLite and its Tcl binding, from the sqlite3 source package (never installed), in
# sqlite/ of the cache: src/ holds the library's C sources and tclsqlite.c, with the fixes of
# Debian's patch series applied; generated/ holds what the package's own tools make from them
# (the parser, the opcode tables, the keyword hash and sqlite3.h). Only those files are extracted,
# with the few tools that generate, which are built and run here and then removed.
prepare_sqlite() {
  local stamp="$deps_dir/.prepared-sqlite"
  [ -f "$stamp" ] && return
  local tarball patches top stage
  tarball=$(fetch_orig_tarball sqlite3)
  patches=$(ls "$deps_dir/src"/sqlite3_*.debian.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$patches" ]; then
    echo "setup: apt-get source did not fetch Debian's patches of sqlite3 (sqlite3_*.debian.tar.*)" >&2
    exit 1
  fi
  top=$(realpath -m "$deps_dir/sqlite")
  stage="$top.stage"
  rm -rf "$top" "$stage" && mkdir -p "$stage"
  tar -x -f "$tarball" -C "$stage" --strip-components=1 --wildcards --no-wildcards-match-slash \
    --exclude='*/src/test*' '*/VERSION' '*/manifest' '*/src/*.c' '*/src/*.h' '*/src/sqlite.h.in' \
    '*/src/parse.y' '*/tool/lemon.c' '*/tool/lempar.c' '*/tool/mkkeywordhash.c' \
    '*/tool/mksourceid.c' '*/tool/mkopcodeh.tcl' '*/tool/mkopcodec.tcl' '*/tool/mksqlite3h.tcl' \
    '*/ext/rtree/sqlite3rtree.h' '*/ext/session/sqlite3session.h' '*/ext/fts5/fts5.h'
  tar -x -f "$patches" -C "$stage" debian/patches
  local patch
  for patch in $(cat "$stage/debian/patches/series"); do
    library_hunks "$stage/debian/patches/$patch" > "$stage/hunks"
    [ -s "$stage/hunks" ] || continue
    patch -d "$stage" -p1 -N -s --no-backup-if-mismatch < "$stage/hunks" || {
      echo "setup: Debian's $patch does not apply to sqlite3's sources" >&2
      exit 1
    }
  done
  mkdir -p "$stage/generated"
  (cd "$stage/generated" &&
    cc -O2 -o lemon ../tool/lemon.c && cp ../tool/lempar.c ../src/parse.y . &&
    ./lemon -S parse.y &&
    cat parse.h ../src/vdbe.c | tclsh8.6 ../tool/mkopcodeh.tcl > opcodes.h &&
    tclsh8.6 ../tool/mkopcodec.tcl opcodes.h > opcodes.c &&
    cc -O2 -o mkkeywordhash ../tool/mkkeywordhash.c && ./mkkeywordhash > keywordhash.h &&
    cc -O2 -o mksourceid ../tool/mksourceid.c && tclsh8.6 ../tool/mksqlite3h.tcl .. > sqlite3.h &&
    rm lemon lempar.c parse.y parse.out parse.sql mkkeywordhash mksourceid) > "$stage/generate.log" 2>&1 || {
    echo "setup: generating sqlite3's parser and headers failed: see $stage/generate.log" >&2
    exit 1
  }
  mkdir -p "$top"
  mv "$stage/src" "$stage/generated" "$top/"
  rm -rf "$stage"
  touch "$stamp"
}

install_missing_packages
extract_dependency_files
build_tcl linux-x86_64 unix gcc
install_tcl_library
prepare_sqlite
case "$parts" in *" windows "*)
  build_tcl windows-x86_64 win x86_64-w64-mingw32-gcc-posix --host=x86_64-w64-mingw32 ;; esac
case "$parts" in *" arm64 "*)
  build_tcl linux-arm64 unix aarch64-linux-gnu-gcc --host=aarch64-linux-gnu ;; esac
