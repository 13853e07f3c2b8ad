#!/usr/bin/env bash
# Builds the client and runs it against the local fake service, in the runnable
# folder with the fake companion as Zandor-SDK/Zandor.exe. Everything stays on
# 127.0.0.1. Without a display it runs under Xvfb and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUMA_BUILD_DIR:-build}
# The loopback configuration in assets/static/config.json names this port.
port=18080
# How long after it is shown the sign-in QR code counts as scanned (-1: never).
scan_delay=${QUMA_SCAN_DELAY_MS:-4000}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target app fake-service fake-companion zdmsg quma_assets

run="$build/run"
mkdir -p "$run/Zandor-SDK"
cp -f "$build/tools/bin/fake-companion" "$run/Zandor-SDK/Zandor.exe"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run-client: 127.0.0.1:$port is in use; the fake service needs it (the configuration names it)." >&2
  exit 1
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  pids+=($!)
  read -r display <&3
  export DISPLAY=":$display"
  echo "run-client: no display found; running under Xvfb on $DISPLAY (nothing is shown on screen)."
fi

(cd "$run" && exec ./fake-service --port "$port" --scan-delay "$scan_delay") &
pids+=($!)
# The fake service prints its address once it listens.
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

echo "run-client: starting the client in $run (the QR code counts as scanned after a few seconds;"
echo "            for the phone sign-in the fake service prints the text-message code)."
cd "$run"
./app
