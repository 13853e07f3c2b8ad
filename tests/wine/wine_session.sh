#!/usr/bin/env bash
# One Wine session for every Windows test program of a ctest run: a private
# Wine prefix under the build tree, a private X server and a persistent Wine
# server, made by the wine.prefix test and stopped by wine.shutdown.
#
#   wine_session.sh --state DIR prefix     make the prefix (once; later runs reuse it), start the session
#   wine_session.sh --state DIR shutdown   stop the Wine server and the X server
#
# Test runners source this file (after setting $state) for find_wine,
# join_session and windows_path. Exit code 77 (skipped) when Wine is not
# installed.

find_wine() {
  local candidate
  for candidate in "$(command -v wine64 2>/dev/null)" /usr/lib/wine/wine64 \
                   /usr/lib64/wine/wine64 "$(command -v wine 2>/dev/null)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  return 1
}
find_wineserver() {
  local candidate
  for candidate in "$(command -v wineserver 2>/dev/null)" /usr/lib/wine/wineserver64 \
                   /usr/lib/wine/wineserver "$(dirname "$wine")/wineserver"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  return 1
}

# Sets $wine, $wineserver and the Wine environment for the prefix under $state.
wine_setup() {
  if ! wine=$(find_wine); then
    echo "SKIPPED: wine64 is not installed (Debian package wine64); the Windows programs are not run"
    exit 77
  fi
  wineserver=$(find_wineserver) || { echo "wineserver not found beside $wine"; exit 1; }
  export WINEPREFIX=$state/prefix
  export WINEARCH=win64
  # No Mono or Gecko installers: nothing may try to download.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG=-all
  export LC_ALL=C.UTF-8
  unset WINELOADER
  session=$state/session  # "<Xvfb pid> <display>" while a session runs
  mkdir -p "$state"
}

xvfb_alive() {  # xvfb_alive PID: that process is still our X server
  [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -q '^Xvfb '
}
stop_session() {
  local pid display
  [ -d "$WINEPREFIX" ] && timeout -k 5 20 "$wineserver" -k 2>/dev/null
  if read -r pid display 2>/dev/null <"$session"; then
    if xvfb_alive "$pid"; then
      kill "$pid" 2>/dev/null
      # Bounded wait for it to go.
      timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null
    fi
  fi
  rm -f "$session"
}
# Starts a private X server on a free display (it tells us which).
start_session() {
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed (Debian package xvfb)"; return 1; }
  stop_session
  local fifo=$state/xvfb.$$.fifo display pid
  rm -f "$fifo"; mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$fifo" \
    </dev/null >"$state/xvfb.log" 2>&1 &
  pid=$!
  if ! read -r -t 15 display <"$fifo"; then
    rm -f "$fifo"
    echo "Xvfb did not start:"; cat "$state/xvfb.log"
    kill "$pid" 2>/dev/null
    return 1
  fi
  rm -f "$fifo"
  echo "$pid $display" >"$session"
  export DISPLAY=:$display
  # A persistent Wine server; the first program also starts Wine's desktop.
  # Its output goes to a file: ctest waits until every holder of its pipes is gone.
  "$wineserver" -p </dev/null >>"$state/xvfb.log" 2>&1 || return 1
  timeout -k 5 60 "$wine" reg query 'HKCU\Control Panel\Desktop' /v LogPixels \
    >/dev/null 2>>"$state/xvfb.log"
  echo "session on display :$display"
}
join_session() {
  local pid display
  [ -f "$WINEPREFIX/.quma-prefix" ] || { echo "no Wine prefix: run the wine.prefix test first"; exit 1; }
  if ! read -r pid display 2>/dev/null <"$session" || ! xvfb_alive "$pid"; then
    echo "no running session: run the wine.prefix test first"; exit 1
  fi
  export DISPLAY=:$display
}

make_prefix() {
  local stamp=$WINEPREFIX/.quma-prefix version
  version=$("$wine" --version 2>/dev/null)
  if [ -f "$WINEPREFIX/system.reg" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
    echo "reusing Wine prefix $WINEPREFIX ($version)"
    return 0
  fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  echo "making Wine prefix $WINEPREFIX ($version)"
  timeout -k 5 110 "$wine" wineboot -i >"$state/wineboot.log" 2>&1 ||
    { echo "wineboot failed:"; tail -20 "$state/wineboot.log"; return 1; }
  timeout -k 5 60 "$wineserver" -w
  echo "$version" >"$stamp"
}

# Runs a GoogleTest program under Wine from the working folder WORK, bounded
# by SECONDS. Its exit code alone does not count: a program that crashes under
# Wine can end with code 0 (or hang in Wine's debugger until the time-out), so
# it passes only when GoogleTest's closing "[  PASSED  ]" line was printed and
# no "[  FAILED  ]" line.
#
#   run_gtest_program WORK SECONDS EXE [GoogleTest arguments...]
run_gtest_program() {
  local work=$1 seconds=$2 exe=$3 out rc
  shift 3
  mkdir -p "$work"
  # Its own output file: two runs of one program (other filters) may overlap.
  out=$(mktemp "$work/$(basename "$exe" .exe).XXXXXX.out")
  (cd "$work" && timeout -k 5 "$seconds" "$wine" "$exe" "$@") 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 124 ]; then
    echo "FAILED: the run hit its time-out of ${seconds}s"
    return 1
  fi
  [ "$rc" -eq 0 ] || return "$rc"
  if grep -q '^\[  FAILED  \]' "$out" || ! grep -q '^\[  PASSED  \]' "$out"; then
    echo "FAILED: the program ended without GoogleTest's closing summary (a crash?)"
    return 1
  fi
}

# Windows form of an absolute Unix path (Wine maps / to drive Z:).
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  state=
  if [ "${1:-}" = --state ]; then state=$2; shift 2; fi
  [ -n "$state" ] || { echo "usage: $0 --state DIR prefix|shutdown"; exit 2; }
  wine_setup
  case ${1:-} in
    prefix) make_prefix && start_session ;;
    shutdown) stop_session; exit 0 ;;
    *) echo "usage: $0 --state DIR prefix|shutdown"; exit 2 ;;
  esac
fi
