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
# (apt-get source libuv1): the archive's source index must be known. The
# source entries mirror the machine's own package sources (each deb entry of
# this release's suites as deb-src, same URIs), so any mirror serves them.
if ! grep -Eqs '^\s*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  deb822=() oneline=()
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && deb822+=("$f"); done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && oneline+=("$f"); done
  # deb822 stanzas of type deb whose suites belong to this release.
  awk -v rel="$codename" '
    function ours(suites,   n, i, a) {
      n = split(suites, a, /[ \t]+/)
      for (i = 1; i <= n; i++) if (a[i] == rel || index(a[i], rel "-") == 1) return 1
      return 0
    }
    function flush() {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && uris != "" && ours(suites) && enabled !~ /^[ \t]*no/) {
        printf "Types: deb-src\nURIs:%s\nSuites:%s\n", uris, suites
        if (comps != "") printf "Components:%s\n", comps
        if (signed != "") printf "Signed-By:%s\n", signed
        printf "\n"
      }
      types = uris = suites = comps = signed = enabled = ""
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { types = substr($0, 7) }
    /^URIs:/ { uris = substr($0, 6) }
    /^Suites:/ { suites = substr($0, 8) }
    /^Components:/ { comps = substr($0, 12) }
    /^Signed-By:/ { signed = substr($0, 11) }
    /^Enabled:/ { enabled = substr($0, 9) }
    END { flush() }
  ' /dev/null "${deb822[@]}" >/tmp/quma-src.sources
  # One-line entries, "deb [options] URI suite components...", as deb-src.
  awk -v rel="$codename" '
    $1 != "deb" { next }
    { i = 2; if ($2 ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ } }
    $(i + 1) == rel || index($(i + 1), rel "-") == 1 { sub(/^deb/, "deb-src"); print }
  ' /dev/null "${oneline[@]}" >/tmp/quma-src.list
  for kind in sources list; do
    if [ -s /tmp/quma-src.$kind ]; then
      mv /tmp/quma-src.$kind /etc/apt/sources.list.d/quma-src.$kind
    else
      rm -f /tmp/quma-src.$kind
    fi
  done
fi
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
