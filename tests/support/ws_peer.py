#!/usr/bin/python3
"""A WebSocket server on 127.0.0.1 (python3-websockets), driven by its test.

Usage: ws_peer.py [--tls CERT KEY]

Prints one JSON object a line on stdout:
  {"ev": "listening", "port": P}
  {"ev": "open", "id": N, "path": "/p?q", "headers": {"name": "value", ...}}   (names in lower case)
  {"ev": "text", "id": N, "data": "..."}
  {"ev": "binary", "id": N, "size": S}
  {"ev": "pong", "id": N}                        (the answer to a ping the test asked for)
  {"ev": "closed", "id": N, "code": C}
  {"ev": "ack", "seq": K}                        (a command with "seq" has been carried out)
and reads one JSON command a line on stdin:
  {"cmd": "echo", "on": true}                     every text back as it came
  {"cmd": "quiet", "on": true}                    no "text" lines from now on
  {"cmd": "send", "id": N, "text": "..."}
  {"cmd": "fill", "id": N, "char": "a", "size": S}     a text of S times char
  {"cmd": "fragments", "id": N, "parts": ["a", "b"]}   one text message in several frames
  {"cmd": "ping", "id": N}
  {"cmd": "close", "id": N, "code": C}
N -1 means the latest connection. The server exits at the end of its input.
"""
import asyncio
import json
import os
import ssl
import sys

import websockets

connections = {}
echo = False
quiet = False  # no "text" lines (a benchmark's thousands of echoes)
next_id = 0


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


async def handler(ws, path):
    global next_id
    cid = next_id
    next_id += 1
    connections[cid] = ws
    headers = {k.lower(): v for k, v in ws.request_headers.raw_items()}
    emit({"ev": "open", "id": cid, "path": path, "headers": headers})
    try:
        async for message in ws:
            if isinstance(message, str):
                if not quiet:
                    emit({"ev": "text", "id": cid, "data": message})
                if echo:
                    await ws.send(message)
            else:
                emit({"ev": "binary", "id": cid, "size": len(message)})
                if echo:
                    await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    emit({"ev": "closed", "id": cid, "code": ws.close_code})


def pick(cid):
    if cid == -1:
        return connections[max(connections)] if connections else None
    return connections.get(cid)


async def command(line):
    global echo, quiet
    c = json.loads(line)
    ws = pick(c.get("id", -1))
    kind = c["cmd"]
    try:
        if kind == "echo":
            echo = bool(c["on"])
        elif kind == "quiet":
            quiet = bool(c["on"])
        elif kind == "send" and ws:
            await ws.send(c["text"])
        elif kind == "fill" and ws:
            await ws.send(c["char"] * c["size"])
        elif kind == "fragments" and ws:
            await ws.send(iter(c["parts"]))
        elif kind == "ping" and ws:
            cid = [k for k, v in connections.items() if v is ws][0]
            waiter = await ws.ping()

            async def answered():
                await asyncio.wait_for(waiter, 10)
                emit({"ev": "pong", "id": cid})

            asyncio.ensure_future(answered())
        elif kind == "close" and ws:
            await ws.close(code=c.get("code", 1000))
    except Exception as e:  # the connection may be gone already
        sys.stderr.write("ws_peer: %s: %r\n" % (kind, e))
    if "seq" in c:
        emit({"ev": "ack", "seq": c["seq"]})


async def main():
    context = None
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    server = await websockets.serve(handler, "127.0.0.1", 0, ssl=context, ping_interval=None,
                                    max_size=2 ** 22)
    emit({"ev": "listening", "port": server.sockets[0].getsockname()[1]})
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=2 ** 24)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        if line.strip():
            await command(line)
    # Gone at once, its connections with it (as a server that stops does).
    sys.stdout.flush()
    os._exit(0)


asyncio.run(main())
