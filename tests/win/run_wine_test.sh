#!/usr/bin/env bash
# Runs a Windows test program of the Windows build under Wine, in the shared
# Wine session of the test run, from a working folder of its own, bounded by
# a time-out.
#
#   run_wine_test.sh --state DIR --seconds N EXE [GoogleTest arguments...]
set -uo pipefail
state= seconds=240
while [ $# -gt 0 ]; do
  case $1 in
    --state) state=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) break ;;
  esac
done
exe=${1:?usage: $0 --state DIR --seconds N EXE [args...]}
shift
source "$(dirname "${BASH_SOURCE[0]}")/../wine/wine_session.sh"
wine_setup
join_session
[ -f "$exe" ] || { echo "missing $exe: run scripts/build-windows.sh --test"; exit 1; }
run_gtest_program "$state/$(basename "$exe" .exe)" "$seconds" "$exe" "$@"
