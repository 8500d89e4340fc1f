#!/usr/bin/env python3
"""Streamed decode rate of chat completions, seen from a plain client.

    stream_rate.py PORT BODY_FILE REQUESTS [HEADER ...]

Each request opens its own connection and reads the answer to its end. The
rate of one answer is the number of server-sent events that carry text (a
non-empty "content" delta), less the first, over the time from the first to
the last of them, each event timed when its bytes arrived. Prints the median
rate (events per second), the median number of text events and the median
time to the first text in milliseconds. HEADER is "Name: value". Used by
compare_api_server.sh and compare_sampled_decode.sh. With STREAM_RATE_PARTIAL=1
an answer cut off before its "[DONE]" counts with the events it delivered
(on the random models llama-server sometimes ends a stream without it). An
answer of fewer than two text events has no rate (a sampled answer on those
models may end at once); it is asked again, up to twice the count in all.
"""
import os
import re
import socket
import statistics
import sys
import time

NON_EMPTY_CONTENT = re.compile(rb'"content":\s*"[^"]')


def one_request(port: int, headers: list[str], body: bytes) -> tuple[float, int, float] | None:
    head = f"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
    for h in headers:
        head += h + "\r\n"
    head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n"
    start = time.perf_counter()
    times = []
    pending = b""
    seen_head = False
    whole = b""
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(head.encode() + body)
        while chunk := sock.recv(65536):
            now = time.perf_counter()
            whole += chunk
            pending += chunk
            if not seen_head:
                at = pending.find(b"\r\n\r\n")
                if at < 0:
                    continue
                seen_head = True
                pending = pending[at + 4:]
            # Whole events only: an event split over two reads counts once.
            cut = pending.rfind(b"\n\n")
            if cut < 0:
                continue
            events, pending = pending[: cut + 2], pending[cut + 2:]
            times.extend([now] * len(NON_EMPTY_CONTENT.findall(events)))
    partial_ok = os.environ.get("STREAM_RATE_PARTIAL") == "1"
    if b"[DONE]" not in whole and not partial_ok:
        raise RuntimeError("incomplete answer: " + whole[:300].decode(errors="replace"))
    if len(times) < 2:
        return None
    rate = (len(times) - 1) / (times[-1] - times[0]) if times[-1] > times[0] else float("inf")
    return rate, len(times), (times[0] - start) * 1000


def main() -> None:
    port, body_file, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    headers = sys.argv[4:]
    body = open(body_file, "rb").read()
    samples = []
    for _ in range(2 * count):
        if (sample := one_request(port, headers, body)) is not None:
            samples.append(sample)
        if len(samples) == count:
            break
    else:
        raise RuntimeError(f"only {len(samples)} of {count} answers had two text events or more")
    print(
        f"{statistics.median(s[0] for s in samples):.1f} {statistics.median(s[1] for s in samples):.0f} "
        f"{statistics.median(s[2] for s in samples):.1f}"
    )


if __name__ == "__main__":
    main()
