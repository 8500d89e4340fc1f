#!/usr/bin/env python3
"""Latency of /health and of a chat completion's start while other clients
hold connections open: IDLE keep-alive connections (one answered request
each, then silent) and SLOW slowloris connections (a header line every
4.5 s, never finishing the head).
  python3 bench/held_connections.py PORT KEY [IDLE] [SLOW] [PROBES]
Prints one line: health_p50_ms health_p99_ms health_failures chat_first_byte_ms held_at_end
"""
import socket
import sys
import threading
import time

port, key = int(sys.argv[1]), sys.argv[2]
idle = int(sys.argv[3]) if len(sys.argv) > 3 else 256
slow = int(sys.argv[4]) if len(sys.argv) > 4 else 64
probes = int(sys.argv[5]) if len(sys.argv) > 5 else 200
stop = threading.Event()


def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
            while len(body) < length:
                chunk = s.recv(65536)
                if not chunk:
                    break
                body += chunk
    return head + b"\r\n\r\n" + body


held = []
for _ in range(idle):
    s = connect()
    s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    read_answer(s)
    held.append(s)

slow_socks = []
for _ in range(slow):
    s = connect()
    s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    slow_socks.append(s)


def trickle():
    n = 0
    while not stop.wait(4.5):
        n += 1
        for s in list(slow_socks):
            try:
                s.sendall(b"X-Slow-%d: 1\r\n" % n)
            except OSError:
                slow_socks.remove(s)
                # A closed slow connection is replaced, as an attacker would.
                try:
                    r = connect()
                    r.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                    slow_socks.append(r)
                except OSError:
                    pass


threading.Thread(target=trickle, daemon=True).start()
time.sleep(1)

times = []
failures = 0
for _ in range(probes):
    t0 = time.perf_counter()
    try:
        s = connect()
        s.settimeout(5)
        s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = read_answer(s)
        s.close()
        if b'"service":"ardvex"' not in answer and b"200" not in answer.split(b"\r\n")[0]:
            failures += 1
            continue
        times.append((time.perf_counter() - t0) * 1000)
    except OSError:
        failures += 1
    time.sleep(0.02)

chat = (b'{"messages":[{"role":"user","content":"Hello"}],"max_tokens":8,"stream":true}')
t0 = time.perf_counter()
first_byte = -1.0
try:
    s = connect()
    s.settimeout(30)
    s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + key.encode() +
              b"\r\nContent-Type: application/json\r\nContent-Length: " + str(len(chat)).encode() +
              b"\r\nConnection: close\r\n\r\n" + chat)
    first = s.recv(1)
    if first:
        first_byte = (time.perf_counter() - t0) * 1000
    s.close()
except OSError:
    pass

stop.set()
alive = 0
for s in held:
    try:
        s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        if read_answer(s).startswith(b"HTTP/1.1 200"):
            alive += 1
    except OSError:
        pass

times.sort()
p50 = times[len(times) // 2] if times else -1
p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else -1
print(f"{p50:.2f} {p99:.2f} {failures} {first_byte:.1f} {alive}")
