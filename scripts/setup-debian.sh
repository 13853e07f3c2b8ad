#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing need. One list, one place.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  cmake ninja-build g++ pkg-config git
  # app
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qt6-httpserver-dev qcoro-qt6-dev
  nlohmann-json3-dev libqrencode-dev libssl-dev libsecret-1-dev fonts-noto-cjk
  # zdmsg (dpkg-dev unpacks libuv's source package for the Windows build)
  libuv1-dev dpkg-dev
  # tests: unit tests, sanitizers and fuzzing (clang's runtimes), offscreen and X11 runs
  libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev xvfb xauth xdotool curl procps
  # tests: a private session bus for the Secret Service fall-back of the token protection
  dbus-daemon
  # tests: payment QR codes are read back from the rendered screen
  zbar-tools
  # updater: the Windows cross-build and its run under Wine
  g++-mingw-w64-x86-64-posix wine64
)
if [ "$(id -u)" -ne 0 ]; then
  echo "setup-debian.sh: run as root (it installs packages with apt-get)" >&2
  exit 1
fi
# zdmsg's Windows build compiles Debian's own libuv source package
# (apt-get source libuv1): the archive's source index must be known.
if ! grep -Eqs '^\s*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat >/etc/apt/sources.list.d/debian-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
