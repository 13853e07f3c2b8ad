#!/usr/bin/env bash
# Builds the Windows client (scripts/build-windows.sh) and runs app.exe under
# wine64 against the local fake service, with the run folder as its working
# directory, in a private Wine prefix. Everything stays on 127.0.0.1. Without
# a display it runs under Xvfb and says so.
#
# QUMA_WIN_BUILD_DIR  the Windows build (default build-windows/)
# QUMA_BUILD_DIR      the Linux build that holds the fake service (default build/)
# QUMA_WIN_PREFIX     the Wine prefix (default: wine-prefix/ in the Windows build)
# QUMA_NO_BUILD=1     runs what is built, without building
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUMA_BUILD_DIR:-build}
win=$(realpath -m "${QUMA_WIN_BUILD_DIR:-build-windows}")
export QUMA_WIN_BUILD_DIR=$win
# The loopback configuration in assets/static/config.json names this port.
port=18080
# How long after it is shown the sign-in QR code counts as scanned (-1: never).
scan_delay=${QUMA_SCAN_DELAY_MS:-4000}

if [ "${QUMA_NO_BUILD:-0}" != 1 ]; then
  bash scripts/build-windows.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$(nproc)" --target fake-service
fi
run=$win/run
[ -f "$run/app.exe" ] || { echo "run-client-windows: no $run/app.exe (run scripts/build-windows.sh)" >&2; exit 1; }
[ -x "$build/run/fake-service" ] || { echo "run-client-windows: no $build/run/fake-service" >&2; exit 1; }
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "run-client-windows: wine64 is not installed (run scripts/setup-debian.sh)" >&2; exit 1; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run-client-windows: 127.0.0.1:$port is in use; the fake service needs it (the configuration names it)." >&2
  exit 1
fi

export WINEPREFIX=$(realpath -m "${QUMA_WIN_PREFIX:-$win/wine-prefix}")
export WINEARCH=win64
# No Mono or Gecko installers: nothing may try to download.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}

pids=()
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  pids+=($!)
  read -r display <&3
  export DISPLAY=":$display"
  echo "run-client-windows: no display found; running under Xvfb on $DISPLAY (nothing is shown on screen)."
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-client-windows: making the Wine prefix $WINEPREFIX (first run only)"
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >"$win/wineboot.log" 2>&1 ||
    { tail -20 "$win/wineboot.log" >&2; echo "run-client-windows: wineboot failed" >&2; exit 1; }
  "$wineserver" -w
fi

(cd "$build/run" && exec ./fake-service --port "$port" --scan-delay "$scan_delay") &
pids+=($!)
# The fake service prints its address once it listens.
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

echo "run-client-windows: starting app.exe under Wine in $run (the QR code counts as scanned after a few"
echo "                    seconds; for the phone sign-in the fake service prints the text-message code)."
cd "$run"
"$wine" app.exe "$@"
