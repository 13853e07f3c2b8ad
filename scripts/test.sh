#!/usr/bin/env bash
# Builds everything and runs every test: the zdmsg sanitizer and fuzz checks,
# the whole suite through ctest (the updater's tests run under Wine), then the
# Windows client's tests under Wine when its dependencies are already built.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${QUMA_BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

if [ -f scripts/zdmsg-checks.sh ]; then
  bash scripts/zdmsg-checks.sh
fi

QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

QUMA_BUILD_DIR=$build bash scripts/build-windows.sh --test-if-built
