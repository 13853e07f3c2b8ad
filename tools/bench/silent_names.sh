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
. tools/bench/client_in_namespace.sh
copy_client silent_names
sed -i 's#://127\.0\.0\.1:18080#://service.silent.test:18080#g' "$work/run/assets/static/config.json"
printf 'nameserver 127.0.0.1\noptions %s\n' "${QUMA_RESOLVER_OPTIONS:-timeout:5 attempts:2}" >"$work/resolv.conf"

export seconds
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
. tools/bench/client_in_namespace.sh
own_display_and_home
cd "$work/run"
./app >"$work/app.log" 2>&1 &
app=$!
start=$(date +%s%N)
sleep 3
worst=0
t=0
echo "second  hand-over-ms  threads  rss-kb"
while [ $(( ($(date +%s%N) - start) / 1000000000 )) -lt "$seconds" ]; do
  ms=$(hand_over_ms "probe-$t")
  t=$((t + 1))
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
