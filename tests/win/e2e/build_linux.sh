#!/usr/bin/env bash
# Builds what the end-to-end tests of app.exe run on the Linux side: the fake
# service and the test programs, in the Linux build folder (default build/).
#   build_linux.sh [build folder] [jobs]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=${1:-$repo/build}
jobs=${2:-$(nproc)}
[ -f "$build/build.ninja" ] || cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$jobs" --target fake-service e2e_wine_session_test e2e_wine_shop_test
