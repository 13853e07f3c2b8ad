#!/usr/bin/env bash
# The app under AddressSanitizer + UndefinedBehaviorSanitizer: configures
# build-asan with QUMA_SANITIZE, builds the app, the fake service, the fake
# companion, the zdmsg library and the given test targets, then runs the tests
# whose names match --run (a ctest regular expression), if given.
# A developer command: CI does not run it.
#
#   scripts/app-sanitize.sh [--run REGEX] [TARGET...]
#   scripts/app-sanitize.sh --run 'HomePageState|e2e.Exit' app_home_page_state_test e2e_exit_test
#
#   QUMA_SANITIZE   the sanitizers (default address,undefined)
#   JOBS            build jobs (default 4)
# Then the app itself: cd build-asan/run && ./fake-service & ./app
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=${QUMA_SANITIZE:-address,undefined}
jobs=${JOBS:-4}
run=""
targets=()
while (($#)); do
  case $1 in
    --run) run=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUMA_SANITIZE="$sanitize" >/dev/null
cmake --build build-asan -j "$jobs" --target app fake-service fake-companion zdmsg quma_assets "${targets[@]}"

# Qt and the system libraries keep memory until the process ends: leaks are not
# what this run looks for. Any other finding ends the process with an error.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
if [[ -n $run ]]; then
  QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan -R "$run" --output-on-failure
fi
