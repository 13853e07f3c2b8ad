#!/usr/bin/env bash
# Runs the Windows build of the zdmsg benchmark under Wine, in the build
# tree's Wine prefix (made here when the tests have not made it yet), with
# zdmsg.dll taken from the runnable folder.
#
#   zdmsg_bench_wine.sh BUILD_DIR [round_trips] [messages] [ingest_rounds]
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [benchmark arguments]}" && pwd)
shift
state=$build/tests/wine
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/wine/wine_session.sh"
wine_setup
make_prefix >/dev/null || exit 1
export WINEPATH=$(windows_path "$build/run")
exec "$wine" "$build/tools/bench/win/zdmsg_bench.exe" "$@"
