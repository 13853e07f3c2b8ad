#!/usr/bin/env bash
# Builds everything and runs every test: the zdmsg sanitizer and fuzz checks,
# then the whole suite through ctest (the updater's tests run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${QUMA_BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

if [ -f scripts/zdmsg-checks.sh ]; then
  bash scripts/zdmsg-checks.sh
fi

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
