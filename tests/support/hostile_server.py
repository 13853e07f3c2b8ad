#!/usr/bin/python3
"""A raw HTTP/1.1 server on 127.0.0.1 that answers the way a faulty or hostile
server does, over plain TCP or, with --tls, over TLS (ALPN http/1.1 only):

    hostile_server.py [--tls CERT KEY]

A line on standard input sets the answer to every request from then on (answered
by "mode NAME"):
    status-endless        "HTTP/1.1 200 OOOO..." for ever
    header-endless        a status line, then "X-Pad: aaaa..." for ever
    headers-endless       a status line, then "X-H1: v", "X-H2: v", ... for ever
    bomb ENC              200 with Content-Encoding ENC (gzip, deflate, br, zstd) and
                          no length, then compressed zeros for ever
    encoded ENC           200 with Content-Encoding ENC and its length: sample() compressed
    flood                 200 without a length, then "x" for ever as fast as it is taken
    stall                 200 with Content-Length 100 and 10 of its bytes, then silence
    dripping              200 with Content-Length 1000000, then one byte per "drip" line
    short-length          200 with Content-Length 100 and 50 bytes, then the close
    chunked-cut           200 chunked, one chunk, then the close without the last chunk
    close-delimited       200 without a length, 10 bytes, then the close (over TLS: with
                          close_notify)
    close-no-notify       the same, but over TLS the TCP close comes without close_notify
    keepalive-then-drop   the first request on a connection is answered with its length
                          and the connection kept; the next one is read and the connection
                          closed without an answer
    drop                  every request is read and its connection closed without an answer
Other lines: "drip" (one byte more to every dripping answer, answered by "dripped N",
N the bytes dripped so far), "written" (answered by "written N": body bytes the kernel
took from every answer so far).
Standard output says "listening PORT" once, then "request ID METHOD PATH" when a
request's head has been read and "closed ID" when its connection is over. The server
exits when standard input closes.
"""
import os
import socket
import socketserver
import ssl
import sys
import threading
import zlib

import brotli
import zstandard

mode_lock = threading.Condition()
mode = ("status-endless", None)
drips = 0
written = 0
ids = iter(range(1, 1 << 30))
out_lock = threading.Lock()


def say(*words):
    with out_lock:
        sys.stdout.write(" ".join(str(w) for w in words) + "\n")
        sys.stdout.flush()


def sample():
    """The body of the "encoded" answers (the tests build the same bytes)."""
    return b"".join(b"line %d of the sample\n" % i for i in range(20000))


class Compressor:
    def __init__(self, encoding):
        self.encoding = encoding
        if encoding == "gzip":
            self.z = zlib.compressobj(9, zlib.DEFLATED, 31)
        elif encoding == "deflate":
            self.z = zlib.compressobj(9, zlib.DEFLATED, 15)
        elif encoding == "br":
            self.z = brotli.Compressor(quality=5)
        elif encoding == "zstd":
            self.z = zstandard.ZstdCompressor(level=3).compressobj()
        else:
            raise ValueError(encoding)

    def piece(self, data):
        """Compressed bytes for data, flushed so that they can be decoded at once."""
        if self.encoding in ("gzip", "deflate"):
            return self.z.compress(data) + self.z.flush(zlib.Z_SYNC_FLUSH)
        if self.encoding == "br":
            return self.z.process(data) + self.z.flush()
        return self.z.compress(data) + self.z.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK)

    def whole(self, data):
        if self.encoding in ("gzip", "deflate"):
            return self.z.compress(data) + self.z.flush()
        if self.encoding == "br":
            return self.z.process(data) + self.z.finish()
        return self.z.compress(data) + self.z.flush()


def send_counted(sock, data):
    global written
    view = memoryview(data)
    while view:
        n = sock.send(view)
        with mode_lock:
            written += n
        view = view[n:]


def answer(server, sock, name, arg, rid):
    """Writes the answer of mode name; True when the connection may take another request."""
    if name == "status-endless":
        sock.sendall(b"HTTP/1.1 200 ")
        while True:
            sock.sendall(b"O" * 16384)
    if name == "header-endless":
        sock.sendall(b"HTTP/1.1 200 OK\r\nX-Pad: ")
        while True:
            sock.sendall(b"a" * 16384)
    if name == "headers-endless":
        sock.sendall(b"HTTP/1.1 200 OK\r\n")
        i = 1
        while True:
            sock.sendall(b"".join(b"X-H%d: v\r\n" % n for n in range(i, i + 1000)))
            i += 1000
    if name == "bomb":
        c = Compressor(arg)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: %s\r\nConnection: close\r\n\r\n" % arg.encode())
        zeros = bytes(1 << 20)
        while True:
            send_counted(sock, c.piece(zeros))
    if name == "encoded":
        body = Compressor(arg).whole(sample())
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: %s\r\nContent-Length: %d\r\n\r\n" % (arg.encode(), len(body)))
        send_counted(sock, body)
        return True
    if name == "flood":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")
        chunk = b"x" * 65536
        while True:
            send_counted(sock, chunk)
    if name == "stall":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"s" * 10)
        threading.Event().wait()
    if name == "dripping":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")
        seen = server.drips_at_request
        while True:
            with mode_lock:
                mode_lock.wait_for(lambda: drips > seen)
                seen = drips
            send_counted(sock, b"d")
            say("dripped", seen)
    if name == "short-length":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"s" * 50)
        return False
    if name == "chunked-cut":
        sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n")
        return False
    if name == "close-delimited":
        sock.sendall(b"HTTP/1.1 200 OK\r\n\r\n0123456789")
        return False
    if name == "close-no-notify":
        sock.sendall(b"HTTP/1.1 200 OK\r\n\r\n0123456789")
        raise ConnectionAbortedError("closed without close_notify")
    if name == "drop":
        return False
    if name == "keepalive-then-drop":
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        return True
    raise ValueError(name)


def read_head(sock, buffered):
    while b"\r\n\r\n" not in buffered:
        data = sock.recv(65536)
        if not data:
            return None, b""
        buffered += data
    head, rest = buffered.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = sock.recv(65536)
        if not data:
            return None, b""
        rest += data
    return head, rest[length:]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server.tls:
            try:
                sock = self.server.tls.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError):
                return
        rid = None
        buffered = b""
        served = 0
        try:
            while True:
                head, buffered = read_head(sock, buffered)
                if head is None:
                    return
                rid = next(ids)
                method, path = head.split(b"\r\n")[0].decode("latin-1").split(" ")[:2]
                with mode_lock:
                    name, arg = mode
                    self.server.drips_at_request = drips  # a drip from now on is this answer's
                say("request", rid, method, path)
                if name == "keepalive-then-drop" and served > 0:
                    return  # read, never answered
                served += 1
                if not answer(self.server, sock, name, arg, rid):
                    if self.server.tls:
                        sock.settimeout(2)
                        sock.unwrap()  # close_notify: the answer is cut short all the same
                    return
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass
            say("closed", rid)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def read_lines():
    global mode, drips
    for line in sys.stdin:
        words = line.split(None, 1)
        if not words:
            continue
        if words[0] == "drip":
            with mode_lock:
                drips += 1
                mode_lock.notify_all()
            continue
        if words[0] == "written":
            with mode_lock:
                n = written
            say("written", n)
            continue
        with mode_lock:
            mode = (words[0], words[1].strip() if len(words) > 1 else None)
        say("mode", words[0])
    os._exit(0)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.tls = None
    if sys.argv[1:2] == ["--tls"]:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[2], sys.argv[3])
        tls.set_alpn_protocols(["http/1.1"])
        server.tls = tls
    say("listening", server.server_address[1])
    threading.Thread(target=read_lines, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
