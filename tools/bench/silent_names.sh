#!/usr/bin/env bash
# The built client with its service named by a host name that a silent name server
# never answers: it runs in a network, mount and process namespace of its own (as
# root), whose only name server (127.0.0.1:53) takes every question and answers none.
# Every 2 s a second start hands its arguments over; the script prints how long each
# hand-over took until the running client answered it, the client's threads and resident memory meanwhile, and at the end
# how long the client took to end once its window was closed.
#
#   bash tools/bench/silent_names.sh [seconds=30]
# QUMA_RESOLVER_OPTIONS: the name server's options line (default glibc's own,
# "timeout:5 attempts:2"; a longer timeout keeps each lookup under way longer).
# Needs scripts/run-client.sh's build (build/run), Xvfb, xdotool and python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
build=${QUMA_BUILD_DIR:-build}
[ -x "$build/run/app" ] || { echo "silent_names: build the client first (scripts/run-client.sh)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "silent_names: needs root (namespaces, a bind mount over /etc/resolv.conf)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run"
cp -a "$build/run/." "$work/run/"
sed -i 's#://127\.0\.0\.1:18080#://service.silent.test:18080#g' "$work/run/assets/static/config.json"
printf 'nameserver 127.0.0.1\noptions %s\n' "${QUMA_RESOLVER_OPTIONS:-timeout:5 attempts:2}" >"$work/resolv.conf"

export work seconds
unshare -n -m -p -f --mount-proc bash -c '
set -euo pipefail
ip link set lo up
mount --bind "$work/resolv.conf" /etc/resolv.conf
python3 -c "
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"127.0.0.1\", 53))
while True:
    s.recvfrom(4096)
" &
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
read -r display <&3
export DISPLAY=":$display"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR"
cd "$work/run"
./app >"$work/app.log" 2>&1 &
app=$!
start=$(date +%s%N)
sleep 3
worst=0
t=0
echo "second  hand-over-ms  threads  rss-kb"
while [ $(( ($(date +%s%N) - start) / 1000000000 )) -lt "$seconds" ]; do
  # Answered once the running client prints the arguments it was handed (its loop ran).
  probe="probe-$t"
  t=$((t + 1))
  t0=$(date +%s%N)
  timeout 60 ./app "$probe" >/dev/null 2>&1 || true
  for _ in $(seq 1 3000); do grep -q "$probe" "$work/app.log" && break; sleep 0.005; done
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  [ "$ms" -gt "$worst" ] && worst=$ms
  threads=$(ls /proc/$app/task | wc -l)
  rss=$(awk "/^VmRSS:/ {print \$2}" /proc/$app/status)
  echo "$(( ($(date +%s%N) - start) / 1000000000 ))  $ms  $threads  $rss"
  sleep 2
done
echo "worst hand-over: $worst ms"
# The window is centred on the 1280x800 screen: its close icon, then (signed out) no question.
t0=$(date +%s%N)
xdotool mousemove $((40 + 1200 - 24)) $((50 + 15)) click 1
for _ in $(seq 1 300); do kill -0 $app 2>/dev/null || break; sleep 0.02; done
if kill -0 $app 2>/dev/null; then
  echo "the client did not end within 6 s of its close"; kill -9 $app
else
  echo "ended $(( ($(date +%s%N) - t0) / 1000000 )) ms after its close"
fi
'
