#!/usr/bin/env bash
# Runs an end-to-end test of app.exe under Wine (a Linux program of the Linux
# build: tests/e2e/wine_session_e2e_test.cpp or wine_shop_e2e_test.cpp) in a
# loopback and a process list of its own: zdmsg listens on the fixed port
# 26660 and the app stops its companion by image name, so runs beside it must
# not see it, nor it them.
# Its Wine prefix is a copy of the test session's one.
#
#   run_wine_e2e.sh --state DIR --run RUN_FOLDER --seconds N TEST_PROGRAM [GoogleTest arguments...]
set -uo pipefail
state= run= seconds=600
while [ $# -gt 0 ]; do
  case $1 in
    --state) state=$2; shift 2 ;;
    --run) run=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) break ;;
  esac
done
program=${1:?usage: $0 --state DIR --run RUN_FOLDER --seconds N TEST_PROGRAM [args...]}
shift
[ -x "$program" ] || { echo "missing $program: run scripts/build-windows.sh --test"; exit 1; }
[ -f "$run/app.exe" ] || { echo "missing $run/app.exe: run scripts/build-windows.sh"; exit 1; }
for tool in unshare ip Xvfb xdotool curl; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
export QUMA_WIN_RUN_DIR=$run
export QUMA_WINE_TEMPLATE_PREFIX=$state/prefix
# unshare needs the right to make namespaces (root, or unprivileged user namespaces).
exec timeout -k 10 "$seconds" unshare -n -p -f --mount-proc \
  bash -c 'ip link set lo up && exec "$@"' run_wine_e2e "$program" "$@"
