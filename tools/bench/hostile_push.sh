#!/usr/bin/env bash
# The built client signed in against the fake service, with its push channel pointed
# at a hostile server that answers the opening with a valid 101 and then floods the
# channel without ever reading: empty pings ("pings") or one text message in 1-byte
# fragments that never ends ("fragments"). Runs as root in a network, mount and
# process namespace of its own. Every second it prints the client's resident memory
# and how long a second start's hand-over took to be answered (the screen's loop ran).
#
#   bash tools/bench/hostile_push.sh pings|fragments [seconds=15]
# Needs scripts/run-client.sh's build (build/run), Xvfb and python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=${1:?pings or fragments}
seconds=${2:-15}
. tools/bench/client_in_namespace.sh
copy_client hostile_push
sed -i 's#"ws_url": "ws://127\.0\.0\.1:18080"#"ws_url": "ws://127.0.0.1:18081"#' "$work/run/assets/static/config.json"
cat >"$work/hostile.py" <<'PY'
import base64, hashlib, socket, sys, threading
mode = sys.argv[1]
flood = b"\x89\x00" * 32768 if mode == "pings" else b"\x00\x01a" * 21845
def serve(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            return
        head += chunk
    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    try:
        if mode != "pings":
            conn.sendall(b"\x01\x01a")  # the first fragment; continuations follow, never the last
        while True:
            conn.sendall(flood)
    except OSError:
        pass
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 18081))
listener.listen(16)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY

export seconds mode
unshare -n -m -p -f --mount-proc bash -c '
set -euo pipefail
ip link set lo up
python3 "$work/hostile.py" "$mode" &
. tools/bench/client_in_namespace.sh
own_display_and_home
cd "$work/run"
./fake-service --port 18080 --scan-delay 1000 >"$work/service.log" 2>&1 &
for _ in $(seq 1 100); do (exec 4<>/dev/tcp/127.0.0.1/18080) 2>/dev/null && break; sleep 0.1; done
./app >"$work/app.log" 2>&1 &
app=$!
# Signed in after the scan, and the channel opened 2 s later.
for _ in $(seq 1 300); do grep -q "READY >>>" "$work/app.log" 2>/dev/null && break; sleep 0.05; done
grep -q "READY >>>" "$work/app.log" || { echo "the push channel never opened"; tail -20 "$work/app.log"; kill $app; exit 1; }
start_rss=$(awk "/^VmRSS:/ {print \$2}" /proc/$app/status)
echo "push channel open; resident $start_rss KB"
echo "second  rss-kb  hand-over-ms  channel-ends"
worst=0; peak=$start_rss
for t in $(seq 1 "$seconds"); do
  kill -0 $app 2>/dev/null || { echo "the client died"; exit 1; }
  ms=$(hand_over_ms "probe-$t")
  [ "$ms" -gt "$worst" ] && worst=$ms
  rss=$(awk "/^VmRSS:/ {print \$2}" /proc/$app/status)
  [ "$rss" -gt "$peak" ] && peak=$rss
  echo "$t  $rss  $ms  $(grep -c "onDone" "$work/app.log" || true)"
  sleep 1
done
echo "peak resident $peak KB ($(( (peak - start_rss) / 1024 )) MB over the start), worst hand-over $worst ms"
grep -m3 "onError" "$work/app.log" || true
kill $app
'
