#!/usr/bin/env bash
# The window benchmark of the Windows client under Wine: app.exe beside a bare
# Qt window cross-built with the same Qt, interleaved, in a loopback, a process
# list, an X display and a Wine prefix of its own (nothing is shown).
#   tools/bench/window_bench_wine.sh [window_bench_wine options: --runs N --settle-seconds S]
# QUMA_WIN_BUILD_DIR the Windows build (default build-windows/, made by scripts/build-windows.sh)
# QUMA_BUILD_DIR     the Linux build for the fake service and the bench (default build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
win=$(realpath -m "${QUMA_WIN_BUILD_DIR:-build-windows}")
build=$(realpath -m "${QUMA_BUILD_DIR:-build}")
[ -f "$win/run/app.exe" ] || { echo "window_bench_wine: no $win/run/app.exe (run scripts/build-windows.sh)" >&2; exit 1; }
cmake --build "$win/app" --target window_bare
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target fake-service window_bench_wine

if [ "${1:-}" != --inside ]; then
  exec unshare -n -p -f --mount-proc bash -c 'ip link set lo up && exec bash "$0" --inside "$@"' "$0" "$@"
fi
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
work=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/fb"
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -fbdir "$work/fb" 2>/dev/null)
read -r display <&3
export DISPLAY=":$display"
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
template=$win/app/tests/wine/prefix  # the Windows tests' prefix, when they have run
if [ -f "$template/system.reg" ]; then cp -a "$template" "$WINEPREFIX"; else "$wine" wineboot -i >/dev/null 2>&1; fi
# One persistent server and Wine's desktop process, started before anything is timed.
"$wineserver" -p
"$wine" reg query 'HKCU\Control Panel\Desktop' >/dev/null
"$build/tools/bench/window_bench_wine" --wine "$wine" --win-run "$win/run" --bare "$win/app/tools/bench/window_bare.exe" \
  --service "$build/run/fake-service" --fb "$work/fb/Xvfb_screen0" "$@"
