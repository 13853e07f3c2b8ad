#!/usr/bin/env bash
# zdmsg's extra checks: its test suite under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then a bounded
# libFuzzer run of the packet decoder on the committed seed corpus.
# Builds only the zdmsg targets of the project (-DQUMA_BUILD_APP=OFF).
# Exits non-zero on the first failure.
#
#   ZDMSG_FUZZ_SECONDS  length of the fuzz run (default 60)
#   ZDMSG_CHECKS        which checks to run (default "asan tsan fuzz")
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${ZDMSG_FUZZ_SECONDS:-60}
checks=${ZDMSG_CHECKS:-asan tsan fuzz}

if command -v clang++-14 >/dev/null 2>&1; then
  cc=clang-14
  cxx=clang++-14
else
  cc=gcc
  cxx=g++
fi

test_targets=(zdmsg zdmsg_unit_tests zdmsg_server_tests)

configure_and_build() {  # dir flags targets...
  local dir=$1 flags=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUMA_BUILD_APP=OFF -DZDMSG_BUILD_BENCH=OFF -DZDMSG_BUILD_WINDOWS=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" "${extra_cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@"
}

run_zdmsg_tests() {  # dir
  ctest --test-dir "$1" -L zdmsg --output-on-failure -j "$jobs" --timeout 120
}

for check in $checks; do
  extra_cmake_args=()
  case $check in
    asan)
      echo "== zdmsg tests under AddressSanitizer + UndefinedBehaviorSanitizer ($cxx)"
      configure_and_build build-zdmsg-asan \
        "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
        "${test_targets[@]}"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_zdmsg_tests build-zdmsg-asan
      ;;
    tsan)
      echo "== zdmsg tests under ThreadSanitizer ($cxx)"
      configure_and_build build-zdmsg-tsan "-fsanitize=thread -fno-omit-frame-pointer" "${test_targets[@]}"
      # Without address randomisation: older TSan runtimes refuse the
      # high-entropy mappings of recent kernels.
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        setarch "$(uname -m)" -R ctest --test-dir build-zdmsg-tsan -L zdmsg --output-on-failure -j "$jobs" --timeout 180
      ;;
    fuzz)
      if ! command -v clang++-14 >/dev/null 2>&1; then
        echo "zdmsg-checks: the fuzz run needs clang++-14 (package clang-14)" >&2
        exit 1
      fi
      echo "== packet decoder fuzzing for ${fuzz_seconds}s"
      cc=clang-14
      cxx=clang++-14
      extra_cmake_args=(-DQUMA_BUILD_TESTS=OFF -DZDMSG_BUILD_FUZZERS=ON)
      configure_and_build build-zdmsg-fuzz "" zdmsg_decoder_fuzzer
      # New inputs go to a scratch directory, so the committed seeds stay as they are.
      scratch=$(mktemp -d)
      trap 'rm -rf "$scratch"' EXIT
      build-zdmsg-fuzz/tests/zdmsg/fuzz/zdmsg_decoder_fuzzer \
        -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$scratch/" "$scratch" "$root/tests/zdmsg/fuzz-corpus"
      ;;
    *)
      echo "zdmsg-checks: unknown check '$check'" >&2
      exit 2
      ;;
  esac
done
echo "== zdmsg checks passed"
