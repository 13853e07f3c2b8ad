#!/usr/bin/env bash
# Builds the Windows client with mingw-w64: first its dependencies (Qt, QCoro,
# OpenSSL, libqrencode, libcurl with its decoders, wslay),
# once, into a cache keyed by their
# versions; then app.exe, zdmsg.dll, updater.exe and the fake companion, laid
# out as the Windows deliverable in $QUMA_WIN_BUILD_DIR/run.
#
#   build-windows.sh            dependencies (if not cached), then the client
#   build-windows.sh --deps     dependencies only
#   build-windows.sh --test     also builds the Windows test programs and runs
#                               them under Wine
#   build-windows.sh --test-if-built
#                               as --test when the dependencies are already in
#                               the cache; otherwise says so in one line and
#                               succeeds (what scripts/test.sh runs)
#
# QUMA_WIN_CACHE        the dependency cache (default $XDG_CACHE_HOME/quma-windows,
#                       else ~/.cache/quma-windows: one of the three must be set)
# QUMA_WIN_BUILD_DIR    the client's build folder (default build-windows/)
# QUMA_WIN_JOBS         parallel jobs (default: the number of cores)
# QUMA_THIRD_PARTY_SRC  the folder of upstream release archives and of the
#                       Debian source files the mirror does not serve
#                       (default ../shared/third-party-src beside the clone)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QUMA_WIN_JOBS:-$(nproc)}
# Empty when none of QUMA_WIN_CACHE, XDG_CACHE_HOME and HOME is set: a build
# then stops saying so (no_cache_folder), and there is no cache to test.
if [ -n "${QUMA_WIN_CACHE:-}" ]; then cache_root=$QUMA_WIN_CACHE
elif [ -n "${XDG_CACHE_HOME:-}" ]; then cache_root=$XDG_CACHE_HOME/quma-windows
elif [ -n "${HOME:-}" ]; then cache_root=$HOME/.cache/quma-windows
else cache_root=""
fi
build_dir=${QUMA_WIN_BUILD_DIR:-$repo/build-windows}
third_party=$(realpath -m "${QUMA_THIRD_PARTY_SRC:-$repo/../shared/third-party-src}")
# The Linux build that serves the Wine tests their fake service and drivers.
linux_build=$(realpath -m "${QUMA_BUILD_DIR:-$repo/build}")
triplet=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

mode=all
case "${1:-}" in
  "") ;;
  --deps) mode=deps ;;
  --test) mode=test ;;
  --test-if-built) mode=test-if-built ;;
  *) echo "usage: build-windows.sh [--deps|--test|--test-if-built]" >&2; exit 2 ;;
esac

fail() {
  echo "build-windows.sh: $*" >&2
  exit 1
}

# The upstream archives that Debian serves here only as binaries, with the
# sums their folder's README lists.
declare -A upstream_sha256=(
  [qtsvg-6.4.2.tar.gz]=78b2a8af79f71ee8924ce4be96e0f07c381e8ccc5a35ae6f300729e83df3234f
  [qtwebsockets-6.4.2.tar.gz]=51bf793f434c436b8cf34f25b15199a8a52af2f1683a66c694703afa94f9556c
  [qcoro-0.8.0.tar.gz]=49b9e04c88e035edac571f18ba23a6cb3cf575de3b798894f320d9414d5c6d40
)
# Bumped whenever the way the dependencies are built changes.
recipe=3

check_toolchain() {
  local tool
  for tool in $triplet-gcc-posix $triplet-g++-posix $triplet-windres $triplet-objdump $triplet-strip \
              cmake ninja perl make apt-get dpkg-source; do
    command -v "$tool" >/dev/null || fail "missing tool '$tool' (run scripts/setup-debian.sh as root)"
  done
  [ -x /usr/lib/qt6/libexec/moc ] || fail "missing the Linux Qt host tools (/usr/lib/qt6/libexec/moc; package qt6-base-dev)"
  [ -f /usr/src/googletest/CMakeLists.txt ] || fail "missing /usr/src/googletest (package libgtest-dev)"
}

# Debian's source packages of libcurl and of the decoders it is built with.
transport_packages=(zlib brotli libzstd curl)

# Sources come from the release's own suites: a security archive's source
# files are not served by every mirror. The version is read off the .dsc that
# apt-get source names.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
source_version() {
  local uris
  # apt-get names no file that the working folder already holds: ask from /.
  uris=$(cd / && apt-get source --only-source --print-uris "$1/$release" 2>/dev/null) ||
    fail "'apt-get source $1' cannot run; the build needs Debian's deb-src entry (run scripts/setup-debian.sh as root)"
  sed -n "s/.* $1_\(.*\)\.dsc .*/\1/p" <<<"$uris" | head -1
}

# Runs one named step with its output in a log; a failure names the step. The
# step runs in a subshell, so a folder it enters (or deletes) is never the
# working folder of the steps after it, and stops at its first failed command.
# Bash ignores set -e anywhere inside a command that if, while, !, && or ||
# tests, subshells included, so the step's status is taken with set -e
# suspended around it instead; and a run_step called from such a command
# could not stop its step, so it refuses to run.
run_step() {
  local name=$1 status errexit
  shift
  echo "  $name"
  set +e
  (set -e; false; true)
  errexit=$?
  set -e
  [ "$errexit" != 0 ] || fail "step '$name' cannot stop at a failed command: run_step is called inside if, while, !, && or ||"
  set +e
  (set -e; "$@") >"$logs/$name.log" 2>&1
  status=$?
  set -e
  if [ "$status" != 0 ]; then
    tail -n 40 "$logs/$name.log" >&2
    fail "step '$name' failed (whole log: $logs/$name.log)"
  fi
}

unpack_upstream() {
  local archive=$1 file
  file="$third_party/$archive"
  [ -f "$file" ] || fail "missing $file"
  echo "${upstream_sha256[$archive]}  $file" | sha256sum --check --status ||
    fail "checksum mismatch for $file (expected ${upstream_sha256[$archive]})"
  tar -xzf "$file" -C "$work/src"
}

# Unpacks a Debian source package into the working folder with Debian's
# patches applied, as apt-get source does. Where the mirror does not serve its
# files, each missing one is taken from the upstream folder, checked against
# the sum that the release's signed source index gives, and the package is
# unpacked by dpkg-source, which checks them against the .dsc too.
fetch_debian_source() {
  local pkg=$1 uris url file size sum dsc=""
  if apt-get source --only-source "$pkg/$release"; then
    return
  fi
  uris=$(cd / && apt-get source --only-source --print-uris "$pkg/$release") || fail "cannot look up the source of $pkg"
  while read -r url file size sum; do
    sum=${sum#SHA256:}
    if [ ! -f "$file" ]; then
      [ -f "$third_party/$file" ] ||
        fail "the mirror does not serve $file (Debian's source of $pkg): put it into $third_party (SHA-256 $sum)"
      cp "$third_party/$file" .
    fi
    echo "$sum  $file" | sha256sum --check --status ||
      fail "checksum mismatch for $file (the release's source index says $sum)"
    case $file in *.dsc) dsc=$file ;; esac
  done < <(grep "^'" <<<"$uris")
  [ -n "$dsc" ] || fail "no .dsc among the source files of $pkg"
  dpkg-source -x "$dsc"
}

fetch_sources() {
  mkdir -p "$work/src"
  cd "$work/src"
  # apt-get checks every file it fetches against the signed index.
  apt-get source --only-source "qt6-base/$release" || fail "cannot fetch the source of qt6-base"
  apt-get source --only-source "openssl/$release" || fail "cannot fetch the source of openssl"
  # Only qrencode's upstream archive is used; its Debian patches are not.
  apt-get source --only-source --download-only "qrencode/$release" || true
  tar -xjf qrencode_*.orig.tar.bz2 || fail "cannot unpack qrencode's upstream archive"
  # libcurl and its decoders, each with Debian's patches applied (curl's
  # security fixes are among them).
  local pkg
  for pkg in "${transport_packages[@]}"; do
    fetch_debian_source "$pkg"
  done
  local archive
  for archive in "${!upstream_sha256[@]}"; do
    unpack_upstream "$archive"
  done
}

cross_cmake() {
  local src=$1 bld=$2
  shift 2
  cmake -G Ninja -S "$src" -B "$bld" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "$@"
  cmake --build "$bld" --parallel "$jobs"
  cmake --install "$bld"
}

build_openssl() {
  local src
  src=$(find "$work/src" -maxdepth 1 -type d -name 'openssl-*' -print -quit)
  [ -n "$src" ] || fail "no openssl source tree"
  cd "$src"
  make clean >/dev/null 2>&1 || true
  # libcrypto and libssl (libcurl's TLS), static: app.exe links them in. It never reads a
  # configuration file from the build machine's path baked into it.
  CC=gcc-posix ./Configure mingw64 --cross-compile-prefix=$triplet- \
    no-shared no-tests no-module no-engine no-autoload-config \
    --prefix="$prefix" --libdir=lib
  make -j"$jobs" build_libs
  make install_dev
}

build_qrencode() {
  local src
  src=$(find "$work/src" -maxdepth 1 -type d -name 'qrencode-*' -print -quit)
  [ -n "$src" ] || fail "no qrencode source tree"
  cross_cmake "$src" "$work/build/qrencode" \
    -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DBUILD_SHARED_LIBS=OFF
}

build_qtbase() {
  local src
  src=$(find "$work/src" -maxdepth 1 -type d -name 'qt6-base-*' -print -quit)
  [ -n "$src" ] || fail "no qt6-base source tree"
  # Core, Gui, Widgets, Network and Test, the windows platform plug-in, the
  # gif/jpeg/ico image plug-ins and one TLS plug-in, OpenSSL's (the static
  # libssl of build_openssl linked into it), so that wss is checked by the same
  # TLS as every https transfer; not Schannel, whose check Wine does not do
  # (see build_curl). Nothing else. Direct2D stays
  # on (without it Gui lacks the DirectWrite font database that the windows
  # plug-in uses); Direct2D 1.1 is off, which leaves out the direct2d plug-in.
  cross_cmake "$src" "$work/build/qtbase" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF \
    -DFEATURE_schannel=OFF -DINPUT_openssl=linked -DFEATURE_openssl_linked=ON \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=TRUE \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_doubleconversion=OFF
}

build_qt_module() {
  local name=$1 src
  src=$(find "$work/src" -maxdepth 1 -type d -name "$name-*" -print -quit)
  [ -n "$src" ] || fail "no $name source tree"
  cross_cmake "$src" "$work/build/$name" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}

build_qcoro() {
  cross_cmake "$work/src/qcoro-0.8.0" "$work/build/qcoro" \
    -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QML=OFF \
    -DQCORO_WITH_QTQUICK=OFF -DQCORO_ENABLE_ASAN=OFF
}

# A source tree that fetch_sources unpacked, by its folder's name.
source_tree() {
  local dir
  dir=$(find "$work/src" -maxdepth 1 -type d -name "$1-*" -print -quit)
  [ -n "$dir" ] || fail "no $1 source tree"
  echo "$dir"
}

# Copies a static library's headers and archive into the prefix, under the
# name its users look it up by (the projects below would install a DLL too).
install_static() {
  local archive=$1 name=$2
  shift 2
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$archive" "$prefix/lib/lib$name.a"
  cp -r "$@" "$prefix/include/"
}

# zlib, brotli and zstd: the body decoders libcurl is built with (gzip and
# deflate, br, zstd), as Debian's Linux libcurl is; static, in app.exe.
build_zlib() {
  local src bld=$work/build/zlib
  src=$(source_tree zlib)
  cmake -G Ninja -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$bld" --parallel "$jobs" --target zlibstatic
  install_static "$bld/libzlibstatic.a" z "$src/zlib.h" "$bld/zconf.h"
}

build_brotli() {
  local src bld=$work/build/brotli
  src=$(source_tree brotli)
  cmake -G Ninja -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$bld" --parallel "$jobs" --target brotlicommon-static brotlidec-static
  install_static "$bld/libbrotlicommon-static.a" brotlicommon "$src/c/include/brotli"
  install_static "$bld/libbrotlidec-static.a" brotlidec "$src/c/include/brotli"
}

build_zstd() {
  local src
  src=$(source_tree libzstd)
  # The decoder is all libcurl uses: no threads, no programs, no legacy formats.
  cross_cmake "$src/build/cmake" "$work/build/zstd" \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
}

# wslay: the WebSocket framing under app's own client; static, with the
# package file that find_package(wslay CONFIG) reads (target wslay). Three
# sources, the first that can be had (wslay_plan decides, before anything is
# built, as the cache key names it):
#   package  Debian's source package, its patches applied: its files from the
#            mirror or, where it lacks one, from the upstream folder
#   release  the release's own archive alone, when Debian's packaging file
#            cannot be had: from the mirror or the upstream folder, checked
#            against the signed source index and the .dsc; Debian's patches are
#            not applied
#   aria2    the copy that Debian's aria2 source package carries (deps/wslay):
#            not the release but a later upstream commit, told by its files
wslay_plan() {
  local uris url file rest probe have=() missing=0 orig=""
  uris=$(cd / && apt-get source --only-source --print-uris "wslay/$release") ||
    fail "cannot look up the source of wslay"
  probe=$(mktemp -d)
  # apt-get keeps the files it could fetch when another one fails.
  (cd "$probe" && apt-get source --only-source --download-only "wslay/$release") >/dev/null 2>&1 || true
  while read -r url file rest; do
    case $file in *.orig.tar.*) orig=$file ;; esac
    if [ -f "$probe/$file" ] || [ -f "$third_party/$file" ]; then have+=("$file"); else missing=1; fi
  done < <(grep "^'" <<<"$uris")
  rm -rf "$probe"
  local v
  v=$(source_version wslay)
  if [ "$missing" = 0 ]; then
    wslay_from=package wslay_label=wslay-$v
  elif [ -n "$orig" ] && [[ " ${have[*]} " == *" $orig "* ]] && [[ " ${have[*]} " == *" wslay_$v.dsc "* ]]; then
    wslay_from=release wslay_label=wslay-release-${v%-*}
  else
    local a2 commit
    a2=$(source_version aria2)
    [ -n "$a2" ] || fail "neither wslay's own source nor aria2's can be had"
    commit=${aria2_wslay[${a2%-*}]:-}
    [ -n "$commit" ] ||
      fail "wslay's own source cannot be had (put $orig into $third_party), and the copy of wslay in aria2 ${a2%-*} is not one this build knows"
    wslay_from=aria2 wslay_commit=${commit%% *} wslay_label=wslay-git${commit%% *}
  fi
}

# The copy of wslay in each aria2 release this build knows: the upstream commit
# it is and the SHA-256 of the sha256sum listing of its lib/ (wslay_tree_sum).
declare -A aria2_wslay=(
  [1.36.0]="865799f 49b804621e9a35de93fe24aaebaf314065a09359e50419dc48eab25269a48b9b"
)

wslay_tree_sum() {
  (cd "$1" && find lib -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

build_wslay() {
  mkdir -p "$work/src"
  cd "$work/src"
  case $wslay_from in
    package)
      [ -n "$(find . -maxdepth 1 -type d -name 'wslay-*' -print -quit)" ] || fetch_debian_source wslay
      wslay_tree=$(source_tree wslay)
      wslay_note="wslay $(source_version wslay): Debian's source package, its patches applied" ;;
    release) fetch_wslay_release ;;
    aria2) fetch_wslay_from_aria2 ;;
    *) fail "no plan for wslay" ;;
  esac
  echo "$wslay_note"
  mkdir -p "$prefix"
  echo "$wslay_note" >"$prefix/.wslay-source"
  case $wslay_from in
    aria2) build_wslay_aria2_tree "$wslay_tree" ;;
    *) build_wslay_package "$wslay_tree" ;;
  esac
  check_wslay_package
}

# The release's archive under Debian's name, from the mirror or else the
# upstream folder: its SHA-256 must be the one the signed source index gives
# and the one the .dsc lists (the .dsc itself checked against the index; its
# maintainer's signature too where debian-keyring is installed). Sets
# wslay_tree and wslay_note.
fetch_wslay_release() {
  local uris url file size sum dsc="" dsc_sum="" orig="" orig_sum="" debian="" listed keyring=/usr/share/keyrings/debian-keyring.gpg
  uris=$(cd / && apt-get source --only-source --print-uris "wslay/$release") || fail "cannot look up the source of wslay"
  while read -r url file size sum; do
    sum=${sum#SHA256:}
    case $file in
      *.dsc) dsc=$file dsc_sum=$sum ;;
      *.orig.tar.*) orig=$file orig_sum=$sum ;;
      *.debian.tar.*) debian=$file ;;
    esac
  done < <(grep "^'" <<<"$uris")
  [ -n "$dsc" ] && [ -n "$orig" ] || fail "the source index names no .dsc or upstream archive of wslay"
  apt-get source --only-source --download-only "wslay/$release" || true  # the mirror may serve the .dsc alone
  if [ ! -f "$dsc" ]; then
    [ -f "$third_party/$dsc" ] || fail "the mirror does not serve $dsc: put it into $third_party (SHA-256 $dsc_sum)"
    cp "$third_party/$dsc" .
  fi
  echo "$dsc_sum  $dsc" | sha256sum --check --status ||
    fail "checksum mismatch for $dsc (the release's source index says $dsc_sum)"
  if [ -f "$keyring" ]; then
    gpgv --keyring "$keyring" "$dsc" || fail "$dsc: its signature does not check against $keyring"
  else
    echo "$dsc: its maintainer's signature is not checked (no $keyring); its sum is the signed source index's"
  fi
  if [ ! -f "$orig" ]; then
    [ -f "$third_party/$orig" ] || fail "the mirror does not serve $orig: put it into $third_party (SHA-256 $orig_sum)"
    cp "$third_party/$orig" .
  fi
  echo "$orig_sum  $orig" | sha256sum --check --status ||
    fail "checksum mismatch for $orig (the release's source index says $orig_sum)"
  listed=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\2 \1/p' "$dsc" |
             sed -n "s/^${orig//./\\.} //p")
  [ "$listed" = "$orig_sum" ] || fail "$dsc lists $orig with SHA-256 '$listed', the source index with $orig_sum"
  local top
  # (sed reads the listing to its end: a reader that stopped early would end
  # tar by SIGPIPE, a failure under pipefail.)
  top=$(tar -tzf "$orig" | sed -n '1s|/.*||p')
  [ -n "$top" ] || fail "$orig holds no folder"
  rm -rf "$top"
  tar -xzf "$orig"
  wslay_tree=$PWD/$top
  wslay_note="wslay $(source_version wslay | sed 's/-[^-]*$//'): the release's own archive $orig (SHA-256 $orig_sum, as the signed source index and $dsc name it), unpatched: Debian's patches ($debian) are not applied, as neither the mirror nor $third_party has them"
}

build_wslay_package() {
  local src=$1
  cross_cmake "$src" "$work/build/wslay" \
    -DWSLAY_STATIC=ON -DWSLAY_SHARED=OFF -DWSLAY_CONFIGURE_INSTALL=ON -DWSLAY_TESTS=OFF -DWSLAY_EXAMPLES=OFF
  # Its byte order functions (htons, ntohl) are Winsock's, which its package
  # file does not name.
  cat >>"$prefix/lib/cmake/wslay/wslay-config.cmake" <<'CONFIG'
set_property(TARGET wslay APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32)
CONFIG
}

# aria2's copy, fetched and checked by apt-get like every other source, and
# told by its files' sums: a copy this build does not know is refused, as it
# could not be named. Sets wslay_tree and wslay_note.
fetch_wslay_from_aria2() {
  local a2 want got
  a2=$(source_version aria2)
  want=${aria2_wslay[${a2%-*}]:-}
  [ -n "$want" ] || fail "the copy of wslay in aria2 ${a2%-*} is not one this build knows"
  apt-get source --only-source --download-only "aria2/$release" || fail "cannot fetch the source of aria2 (which carries wslay)"
  rm -rf aria2-wslay && mkdir aria2-wslay
  tar -xzf aria2_*.orig.tar.gz -C aria2-wslay --wildcards '*/deps/wslay'
  wslay_tree=$(find "$PWD/aria2-wslay" -maxdepth 3 -type d -path '*/deps/wslay' -print -quit)
  [ -n "$wslay_tree" ] || fail "aria2's source carries no deps/wslay"
  got=$(wslay_tree_sum "$wslay_tree")
  [ "$got" = "${want#* }" ] ||
    fail "aria2 ${a2%-*}'s deps/wslay is not upstream commit ${want%% *} (its lib/ sums to $got, not ${want#* })"
  wslay_note="wslay upstream commit ${want%% *} (not release $(sed -n 's/^AC_INIT(\[wslay\], \[\([^]]*\)\].*/\1/p' "$wslay_tree/configure.ac"), though its configure.ac names that version): the copy in Debian's aria2 ${a2%-*} (deps/wslay), as neither the mirror nor $third_party has wslay's own source"
}

# aria2 builds its copy with autotools as a library of its own tree only, so
# the archive, the headers and the package file are put in place here.
build_wslay_aria2_tree() {
  local tree=$1
  (cd "$tree" && ./configure --host=$triplet CC=$triplet-gcc-posix --enable-static --disable-shared &&
     make -C lib -j"$jobs")
  install_static "$tree/lib/.libs/libwslay.a" wslay "$tree/lib/includes/wslay"
  mkdir -p "$prefix/lib/cmake/wslay"
  cat >"$prefix/lib/cmake/wslay/wslay-config.cmake" <<'CONFIG'
# wslay, static, cross-built from the copy in Debian's aria2 source package (an
# upstream commit past release 1.1.1; see .wslay-source in the prefix).
if(NOT TARGET wslay)
  get_filename_component(_wslay_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  add_library(wslay STATIC IMPORTED)
  set_target_properties(wslay PROPERTIES
    IMPORTED_LOCATION "${_wslay_prefix}/lib/libwslay.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_wslay_prefix}/include"
    INTERFACE_LINK_LIBRARIES ws2_32)
  unset(_wslay_prefix)
endif()
CONFIG
}

# A cross project that links a program to the target wslay as app does: the
# package is found, the library is static and needs nothing more.
check_wslay_package() {
  local probe=$work/build/wslay-probe
  mkdir -p "$probe/src"
  cat >"$probe/src/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.16)
project(wslay_probe C)
find_package(wslay CONFIG REQUIRED)
get_target_property(type wslay TYPE)
if(NOT type STREQUAL "STATIC_LIBRARY")
  message(FATAL_ERROR "the target wslay is a ${type}, not a static library")
endif()
add_executable(probe probe.c)
target_link_libraries(probe PRIVATE wslay)
PROBE
  cat >"$probe/src/probe.c" <<'PROBE'
#include <wslay/wslay.h>
int main(void) {
  struct wslay_event_callbacks callbacks = {0};
  wslay_event_context_ptr context = 0;
  if (wslay_event_context_client_init(&context, &callbacks, 0) != 0) return 1;
  wslay_event_context_free(context);
  return 0;
}
PROBE
  cmake -G Ninja -S "$probe/src" -B "$probe/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
  cmake --build "$probe/build"
}

# libcurl: static, the threaded resolver, HTTP(S) only, TLS through OpenSSL
# (libssl of build_openssl) as on Linux; without HTTP/2, as app asks for
# HTTP/1.1 on every transfer. Not Schannel: asked to verify against the
# system's store, curl leaves the check to Schannel, and Wine's Schannel
# accepts any certificate, so no run under Wine could show the check (and
# curl 7.88's own Schannel check, for a CA of the caller's, matches no IP
# address of a certificate). app.exe hands OpenSSL the system's store at run
# time (CURLSSLOPT_NATIVE_CA). No CA file or folder of the build machine is
# baked in, nor is OpenSSL's default folder a fallback.
build_curl() {
  local src cfg
  src=$(source_tree curl)
  # curl 7.88's brotli finder lists brotlicommon before brotlidec, which needs
  # it: the static link needs the decoder first.
  cross_cmake "$src" "$work/build/curl" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=TRUE -DCURL_USE_SCHANNEL=OFF \
    -DCURL_WINDOWS_SSPI=OFF -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNICODE=ON -DENABLE_IPV6=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_ZLIB=ON -DCURL_BROTLI=ON -DCURL_ZSTD=ON -DUSE_NGHTTP2=OFF \
    -DBROTLIDEC_LIBRARY="$prefix/lib/libbrotlidec.a" \
    -DBROTLICOMMON_LIBRARY="$prefix/lib/libbrotlidec.a;$prefix/lib/libbrotlicommon.a"
  # Its package file names the libraries it links by their paths in this work
  # folder; the cache lies elsewhere: name them from the package's own prefix.
  for cfg in "$prefix"/lib/cmake/CURL/*.cmake; do
    sed -i "s|$prefix/|\${_IMPORT_PREFIX}/|g" "$cfg"
  done
  ! grep -rq "$work" "$prefix/lib/cmake/CURL" || fail "curl's package file still names $work"
}

no_cache_folder="no folder for the dependency cache: set QUMA_WIN_CACHE to one, or HOME or XDG_CACHE_HOME (it is then \$XDG_CACHE_HOME/quma-windows, else \$HOME/.cache/quma-windows)"

skip_tests() {
  if [ -z "$cache_root" ]; then
    echo "build-windows.sh: Windows tests skipped: $no_cache_folder"
  else
    echo "build-windows.sh: Windows tests skipped: the Windows dependencies are not built in $cache_root (build them once with: bash scripts/build-windows.sh --deps)"
  fi
  exit 0
}

# Whether the cache holds the dependencies built by this recipe for any
# versions: told without a tool, where the versions need apt-get and the
# cross compiler. (A cache's name ends with its recipe, see build_deps.)
cache_of_recipe() {
  local dir
  [ -n "$cache_root" ] || return 1
  for dir in "$cache_root"/*_r"$recipe"; do
    [ -f "$dir/.complete" ] && return 0
  done
  return 1
}

# Builds what the cache lacks under $cache_root/.work-<key> (steps already
# done there are kept) and moves the whole prefix into $cache_root/<key>.
build_deps() {
  local qt_v ssl_v qr_v gcc_v started pkg v transports=""
  qt_v=$(source_version qt6-base)
  ssl_v=$(source_version openssl)
  qr_v=$(source_version qrencode)
  gcc_v=$($triplet-gcc-posix -dumpversion)
  [ -n "$qt_v" ] && [ -n "$ssl_v" ] && [ -n "$qr_v" ] || fail "cannot tell the source packages' versions"
  for pkg in "${transport_packages[@]}"; do
    v=$(source_version "$pkg")
    [ -n "$v" ] || fail "cannot tell the version of the source package $pkg"
    transports+="_$pkg-$v"
  done
  wslay_plan
  transports+="_$wslay_label"
  key="qtbase-${qt_v}_qtsvg-6.4.2_qtwebsockets-6.4.2_qcoro-0.8.0_openssl-${ssl_v}_qrencode-${qr_v}${transports}_mingw-gcc-${gcc_v}_r${recipe}"
  key=${key//[^A-Za-z0-9._+-]/_}  # still ending with the recipe: cache_of_recipe
  deps=$cache_root/$key
  if [ "$mode" = test-if-built ] && [ ! -f "$deps/.complete" ]; then
    skip_tests
  fi
  if [ -f "$deps/.complete" ]; then
    local built
    built=$(cat "$deps/.build-seconds" 2>/dev/null || echo 0)
    printf 'build-windows.sh: dependencies from the cache: %s (their first build took %dm%02ds)\n' \
      "$deps" $((built / 60)) $((built % 60))
    return
  fi
  work=$cache_root/.work-$key
  prefix=$work/prefix
  logs=$work/logs
  mkdir -p "$logs" "$work/stamps"
  export QUMA_WIN_DEPS=$prefix
  echo "build-windows.sh: building the dependencies into $work (first time only)"
  case $wslay_from in
    release) echo "build-windows.sh: wslay from the release's own archive in $third_party, without Debian's patches (their file cannot be had)" ;;
    aria2) echo "build-windows.sh: wslay from the copy in Debian's aria2 source package: upstream commit $wslay_commit, not a release" ;;
  esac
  # A run that stopped half-way left its finished steps (and their times) in
  # the work folder; the unfinished one goes on from its build folder.
  local step took=0
  for step in fetch_sources build_openssl build_qrencode build_qtbase \
              "build_qt_module qtsvg" "build_qt_module qtwebsockets" build_qcoro \
              build_zlib build_brotli build_zstd build_curl build_wslay; do
    local stamp=$work/stamps/${step// /_}
    if [ ! -f "$stamp" ]; then
      started=$(date +%s)
      run_step "${step// /_}" $step
      echo $(( $(date +%s) - started )) >"$stamp"
    fi
    local seconds
    seconds=$(cat "$stamp")
    took=$(( took + ${seconds:-0} ))
  done
  echo "$took" >"$prefix/.build-seconds"
  touch "$prefix/.complete"
  mkdir -p "$cache_root"
  rm -rf "$deps"
  mv "$prefix" "$deps"
  rm -rf "$work"
  printf 'build-windows.sh: the dependencies took %dm%02ds to build; cached in %s\n' \
    $((took / 60)) $((took % 60)) "$deps"
}

# DLLs that every Windows system has; anything else must ship in the folder.
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|dwmapi|uxtheme|imm32|winmm|version|shlwapi|setupapi|ws2_32|iphlpapi|dnsapi|winhttp|secur32|crypt32|bcrypt|ncrypt|netapi32|userenv|wtsapi32|mpr|authz|rpcrt4|psapi|ntdll|msvcrt|ucrtbase|d3d9|d3d11|d3d12|dxgi|dcomp|dwrite|d2d1|shcore|api-ms-win-[a-z0-9-]+)\.dll$'

imports_of() {  # the DLL names a PE file imports, lower case
  $triplet-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u
}

# Where a DLL that is not a system DLL comes from: the Qt prefix or the MinGW runtime.
dll_source() {
  local name=$1 dir found
  for dir in "$deps/bin" "$(dirname "$($triplet-g++-posix -print-libgcc-file-name)")" \
             /usr/$triplet/lib /usr/lib/gcc/$triplet/*-posix; do
    found=$(find "$dir" -maxdepth 1 -iname "$name" 2>/dev/null | head -1)
    if [ -n "$found" ]; then echo "$found"; return 0; fi
  done
  return 1
}

# The folder whose programs load a PE file: the nearest one, up to the run
# folder, that holds an .exe (plug-ins in platforms/ belong to the exe above).
program_folder() {
  local run=$1 base
  base=$(dirname "$2")
  while [ "$base" != "$run" ] && [ -z "$(find "$base" -maxdepth 1 -iname '*.exe' | head -1)" ]; do
    base=$(dirname "$base")
  done
  echo "$base"
}

pe_files() { find "$1" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort; }

# Copies into FOLDER every DLL that the PE files it serves need, recursively.
deploy_dlls() {
  local run=$1 folder=$2 changed=1 file dll src
  while [ $changed = 1 ]; do
    changed=0
    while IFS= read -r file; do
      [ "$(program_folder "$run" "$file")" = "$folder" ] || continue
      for dll in $(imports_of "$file"); do
        [[ $dll =~ $system_dll ]] && continue
        [ -n "$(find "$folder" -maxdepth 1 -iname "$dll" | head -1)" ] && continue
        src=$(dll_source "$dll") || continue  # reported by check_folder
        cp "$src" "$folder/"
        changed=1
      done
    done < <(pe_files "$folder")
  done
}

# Every DLL imported by an executable or DLL of the run folder is a system DLL
# or lies in the folder of the program that loads it.
check_folder() {
  local run=$1 file base dll bad=0
  while IFS= read -r file; do
    base=$(program_folder "$run" "$file")
    for dll in $(imports_of "$file"); do
      [[ $dll =~ $system_dll ]] && continue
      if [ -z "$(find "$base" -maxdepth 1 -iname "$dll" | head -1)" ]; then
        echo "build-windows.sh: ${file#$run/} imports $dll, which is neither beside its program nor a system DLL" >&2
        bad=1
      fi
    done
  done < <(pe_files "$run")
  [ $bad = 0 ] || fail "the run folder $run is incomplete"
}

# Qt plug-ins a program of the folder loads: the platform, TLS, image formats.
copy_qt_plugins() {
  local folder=$1 plugin
  for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qopensslbackend.dll \
                imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll; do
    [ -f "$deps/plugins/$plugin" ] || fail "the Qt build lacks the plug-in $plugin"
    mkdir -p "$folder/$(dirname "$plugin")"
    cp "$deps/plugins/$plugin" "$folder/$plugin"
  done
}

build_client() {
  local host=$build_dir/host cross=$build_dir/app json=$build_dir/json
  run=$build_dir/run
  logs=$build_dir/logs
  mkdir -p "$logs"
  # nlohmann-json is header-only: its headers and package file, without the
  # rest of /usr/include, which must not reach the cross compiler.
  rm -rf "$json"
  mkdir -p "$json/include" "$json/share/cmake"
  cp -rp /usr/include/nlohmann "$json/include/"
  cp -rp /usr/share/cmake/nlohmann_json "$json/share/cmake/"

  echo "build-windows.sh: building the client in $build_dir"
  # zdmsg.dll and updater.exe: their own cross projects, driven by a host build.
  # (Their own Wine tests belong to scripts/test.sh.)
  run_step configure_host cmake -G Ninja -S "$repo" -B "$host" -DCMAKE_BUILD_TYPE=Release \
    -DQUMA_BUILD_APP=OFF -DQUMA_BUILD_TESTS=OFF -DZDMSG_BUILD_BENCH=OFF
  run_step build_host cmake --build "$host" --parallel "$jobs" --target zdmsg_win updater_win
  # app.exe and the fake companion against the cached dependencies.
  # The tests are configured always and built with --test only: no rebuild between the two.
  run_step configure_app cmake -G Ninja -S "$repo" -B "$cross" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUMA_WIN_DEPS="$deps;$json" -DCMAKE_PREFIX_PATH="$deps;$json" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQUMA_BUILD_TESTS=ON -DQUMA_LINUX_BUILD_DIR="$linux_build"
  run_step build_app cmake --build "$cross" --parallel "$jobs" --target app fake-companion quma_assets

  # The deliverable's layout, made afresh.
  rm -rf "$run"
  mkdir -p "$run/Zandor-SDK"
  cp "$cross/run/app.exe" "$run/"
  cp -r "$cross/run/assets" "$run/"
  cp "$host/run/zdmsg.dll" "$run/"
  cp -r "$host/run/updater" "$run/"
  cp "$cross/tools/bin/fake-companion.exe" "$run/Zandor-SDK/Zandor.exe"
  copy_qt_plugins "$run"
  copy_qt_plugins "$run/Zandor-SDK"
  rm -rf "$run/Zandor-SDK/tls" "$run/Zandor-SDK/imageformats"  # it shows one label
  deploy_dlls "$run" "$run"
  deploy_dlls "$run" "$run/Zandor-SDK"
  # Symbols stay in the build trees; the deliverable ships without them.
  find "$run" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec $triplet-strip --strip-unneeded {} +
  check_folder "$run"
  echo "build-windows.sh: the Windows client is in $run ($(du -sh "$run" | cut -f1))"
}

# The Windows platform layers' tests under Wine, in the Wine session of
# tests/wine/wine_session.sh, through the Windows build's ctest.
test_client() {
  local cross=$build_dir/app bin=$build_dir/app/tests/win-bin
  run_step build_tests cmake --build "$cross" --parallel "$jobs" --target platform_win_test quma_win_core_tests
  run_step build_e2e bash "$repo/tests/win/e2e/build_linux.sh" "$linux_build" "$jobs"
  cp "$run/zdmsg.dll" "$bin/"
  deploy_dlls "$bin" "$bin"
  check_folder "$bin"
  deploy_dlls "$cross/tests/win-core-bin" "$cross/tests/win-core-bin"
  check_folder "$cross/tests/win-core-bin"
  echo "build-windows.sh: running the Windows tests under Wine"
  ctest --test-dir "$cross" --output-on-failure -L wine
}

if (return 0 2>/dev/null); then return 0; fi  # sourced by its tests: the functions only
# Without this recipe's cache there is nothing to test, whatever the machine
# lacks; with one, a missing tool is an error.
if [ "$mode" = test-if-built ] && ! cache_of_recipe; then
  skip_tests
fi
[ -n "$cache_root" ] || fail "$no_cache_folder"
check_toolchain
build_deps
[ "$mode" = deps ] && exit 0
build_client
[ "$mode" = all ] && exit 0
test_client
