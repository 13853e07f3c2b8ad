#!/usr/bin/env bash
# Runs the window benchmark under its own Xvfb display (nothing is shown).
#   tools/bench/window_bench.sh [build folder] [window_bench options]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
cmake --build "$build" --target app fake-service zdmsg quma_assets window_bench window_bare
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
read -r display <&3
DISPLAY=":$display" "$build/tools/bench/window_bench" --run-dir "$build/run" "$@"
