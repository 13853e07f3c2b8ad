#!/usr/bin/python3
"""An https server on 127.0.0.1 for the request layer's tests: HTTP/2 (the h2
library) when the client offers it by ALPN, HTTP/1.1 otherwise.

    tls_h2_server.py CERT KEY [--http1-only]

Every request gets the answer of the current mode, which a line on standard input
sets (answered by "mode NAME" on standard output):
    endless      200, a body that never ends, written as fast as the client takes it
    json         200, {"ret":{"code":0},"body":{"ok":1}}
    bytes N      200, N bytes of "z" with their length
    file PATH    200, the file's bytes with their length
Standard output says "listening PORT" once, then for each request
"start ID PROTO METHOD PATH" when it has been read whole and "end ID PROTO SENT HOW
SNDBUF" when its answer is over (SENT: body bytes the kernel took; HOW: done, reset
or closed; SNDBUF: the connection's send buffer as the kernel sized it by then, the
most it held unacknowledged). The server exits when standard input closes. With --http1-only it offers
no HTTP/2 (a front that speaks HTTP/1.1 alone).
"""
import itertools
import os
import select
import socket
import socketserver
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.events
import h2.exceptions

CHUNK = 64 * 1024
JSON = b'{"ret":{"code":0},"body":{"ok":1}}'

mode_lock = threading.Lock()
mode = ("json", None)
ids = itertools.count(1)
out_lock = threading.Lock()


def say(*words):
    with out_lock:
        sys.stdout.write(" ".join(str(w) for w in words) + "\n")
        sys.stdout.flush()


def current_answer():
    """(content type, body bytes or None for endless)."""
    with mode_lock:
        name, arg = mode
    if name == "endless":
        return "application/octet-stream", None
    if name == "bytes":
        return "application/octet-stream", b"z" * int(arg)
    if name == "file":
        with open(arg, "rb") as f:
            return "application/octet-stream", f.read()
    return "application/json", JSON


class Answer:
    """One answer on its way: its body (None: endless) and what the kernel took of it."""

    def __init__(self, sock, proto, method, path):
        self.sock = sock
        self.id = next(ids)
        self.proto = proto
        self.type, self.body = current_answer()
        self.sent = 0
        self.ended = False
        say("start", self.id, proto, method, path)

    def remaining(self):
        return None if self.body is None else len(self.body) - self.sent

    def piece(self, limit):
        if self.body is None:
            return b"x" * limit
        return self.body[self.sent:self.sent + limit]

    def end(self, how):
        if not self.ended:
            self.ended = True
            try:
                sndbuf = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)
            except OSError:
                sndbuf = -1
            say("end", self.id, self.proto, self.sent, how, sndbuf)


def serve_http1(sock):
    buffered = b""
    while True:
        while b"\r\n\r\n" not in buffered:
            data = sock.recv(65536)
            if not data:
                return
            buffered += data
        head, buffered = buffered.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, path = lines[0].split(" ")[:2]
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(buffered) < length:
            data = sock.recv(65536)
            if not data:
                return
            buffered += data
        buffered = buffered[length:]
        answer = Answer(sock, "http/1.1", method, path)
        header = "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n" % answer.type
        if answer.body is not None:
            header += "Content-Length: %d\r\n" % len(answer.body)
        header += "Connection: close\r\n\r\n"
        try:
            sock.sendall(header.encode())
            while answer.remaining() is None or answer.remaining() > 0:
                piece = answer.piece(CHUNK)
                sock.sendall(piece)
                answer.sent += len(piece)
            answer.end("done")
        except (OSError, ssl.SSLError):
            answer.end("closed")
        return  # Connection: close


def serve_http2(sock):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    requests = {}  # stream id -> (method, path) until the request is whole
    answers = {}   # stream id -> Answer on its way

    def send_what_fits():
        """Queues DATA for every answer as far as the windows allow; the body bytes queued per stream."""
        queued = {}
        budget = 1024 * 1024
        for sid, answer in list(answers.items()):
            while budget > 0:
                left = answer.remaining()
                window = conn.local_flow_control_window(sid)
                size = min(window, conn.max_outbound_frame_size, budget, CHUNK if left is None else left)
                if size <= 0:
                    break
                conn.send_data(sid, answer.piece(size))
                queued[sid] = queued.get(sid, 0) + size
                answer.sent += size  # taken back below if the write fails
                budget -= size
            if answer.remaining() == 0:
                conn.end_stream(sid)
        return queued

    try:
        while True:
            queued = send_what_fits()
            data = conn.data_to_send()
            if data:
                try:
                    sock.sendall(data)
                except (OSError, ssl.SSLError):
                    for sid, n in queued.items():
                        answers[sid].sent -= n
                    raise
            for sid, answer in list(answers.items()):
                if answer.remaining() == 0:
                    answer.end("done")
                    del answers[sid]
            can_send = any(conn.local_flow_control_window(sid) > 0 for sid in answers)
            if can_send and not sock.pending() and not select.select([sock], [], [], 0)[0]:
                continue
            data = sock.recv(65536)
            if not data:
                raise ConnectionResetError("closed by the client")
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    head = dict(event.headers)
                    requests[event.stream_id] = (head.get(":method", "?"), head.get(":path", "?"))
                elif isinstance(event, h2.events.DataReceived):
                    conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    method, path = requests.pop(event.stream_id, ("?", "?"))
                    answer = Answer(sock, "h2", method, path)
                    headers = [(":status", "200"), ("content-type", answer.type)]
                    if answer.body is not None:
                        headers.append(("content-length", str(len(answer.body))))
                    conn.send_headers(event.stream_id, headers, end_stream=answer.body == b"")
                    if answer.body == b"":
                        answer.end("done")
                    else:
                        answers[event.stream_id] = answer
                elif isinstance(event, h2.events.StreamReset):
                    if event.stream_id in answers:
                        answers.pop(event.stream_id).end("reset")
                elif isinstance(event, h2.events.ConnectionTerminated):
                    raise ConnectionResetError("GOAWAY")
    except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
        for answer in answers.values():
            answer.end("closed")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            sock = self.server.tls.wrap_socket(self.request, server_side=True)
        except (OSError, ssl.SSLError):
            return  # a client that refused the certificate
        try:
            if sock.selected_alpn_protocol() == "h2":
                serve_http2(sock)
            else:
                serve_http1(sock)
        finally:
            try:
                sock.close()
            except OSError:
                pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def read_modes():
    global mode
    for line in sys.stdin:
        words = line.split(None, 1)
        if not words:
            continue
        with mode_lock:
            mode = (words[0], words[1].strip() if len(words) > 1 else None)
        say("mode", words[0])
    os._exit(0)


def main():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[1], sys.argv[2])
    tls.set_alpn_protocols(["http/1.1"] if "--http1-only" in sys.argv[3:] else ["h2", "http/1.1"])
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = tls
    say("listening", server.server_address[1])
    threading.Thread(target=read_modes, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
