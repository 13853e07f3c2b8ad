#!/usr/bin/env bash
# Puts Debian's source package of libuv into DIR/libuv (once), for the
# Windows build of zdmsg. Needs the deb-src entry that scripts/setup-debian.sh
# adds; nothing is fetched from anywhere but Debian's archive.
#
#   fetch-libuv-source.sh DIR
set -euo pipefail
dir=$1
if [ -f "$dir/libuv/CMakeLists.txt" ]; then
  exit 0
fi
mkdir -p "$dir"
cd "$dir"
rm -rf libuv libuv1-*/
# From the release's own suites: a security archive's source files are not
# served by every mirror.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
if ! apt-get source --only-source "libuv1/$release" >apt-get-source.log 2>&1; then
  cat apt-get-source.log >&2
  echo "zdmsg: 'apt-get source libuv1' failed; the Windows build needs Debian's deb-src entry (run scripts/setup-debian.sh as root)" >&2
  exit 1
fi
src=$(find . -maxdepth 1 -type d -name 'libuv1-*' | head -1)
[ -n "$src" ] && [ -f "$src/CMakeLists.txt" ] || { echo "zdmsg: no libuv source tree after apt-get source" >&2; exit 1; }
mv "$src" libuv
