#!/usr/bin/env bash
# Runs a Windows GoogleTest program under Wine, in the shared Wine session of
# the test run (wine_session.sh), from a working folder of its own under the
# session's folder, bounded by a time-out.
#
#   run_gtest.sh --state DIR --seconds N EXE [GoogleTest arguments...]
#
# Exit code 77 (skipped) when Wine is not installed.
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
source "$(dirname "${BASH_SOURCE[0]}")/wine_session.sh"
wine_setup
join_session
[ -f "$exe" ] || { echo "missing $exe: build the Windows test programs first (see README)"; exit 1; }
run_gtest_program "$state/$(basename "$exe" .exe)" "$seconds" "$exe" "$@"
