#!/usr/bin/env bash
# Runs one of zdmsg's Windows test programs under Wine, in the shared Wine
# session of the test run (tests/wine/wine_session.sh), bounded by a time-out.
#
#   run_wine_tests.sh --state DIR --seconds N EXE [GoogleTest arguments...]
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
source "$(dirname "${BASH_SOURCE[0]}")/../../wine/wine_session.sh"
wine_setup
join_session
[ -f "$exe" ] || { echo "missing $exe: build the zdmsg_win target"; exit 1; }
# The create/destroy cycle test takes some 100 ms a cycle under Wine.
export ZDMSG_TEST_CYCLES=${ZDMSG_TEST_CYCLES:-200}
run_gtest_program "$state/zdmsg" "$seconds" "$exe" "$@"
