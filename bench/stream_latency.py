#!/usr/bin/env python3
"""Median latency of streamed chat completions, seen from a plain client.

    stream_latency.py PORT KEY BODY_FILE REQUESTS

Prints two numbers in milliseconds: the median time to the first byte of the
answer and the median time to the first server-sent event that carries text
(a "content" delta). Each request opens its own connection, as a new client
would. Used by compare_api_server.sh.
"""
import re
import socket
import statistics
import sys
import time

# A text delta looks alike in both servers' chunks; role-only first chunks
# carry an empty or null content.
NON_EMPTY_CONTENT = re.compile(rb'"content":\s*"[^"]')


def one_request(port: int, key: str, body: bytes) -> tuple[float, float]:
    head = (
        f"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        f"Authorization: Bearer {key}\r\nContent-Type: application/json\r\n"
        f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n"
    ).encode()
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(head + body)
        first_byte = first_text = None
        seen = b""
        # Read to the end (the server closes the connection) so that the next
        # request never waits behind a cancelled one.
        while chunk := sock.recv(65536):
            now = time.perf_counter()
            if first_byte is None:
                first_byte = now
            seen += chunk
            if first_text is None and NON_EMPTY_CONTENT.search(seen.split(b"\r\n\r\n", 1)[-1]):
                first_text = now
    if first_byte is None or first_text is None or b"[DONE]" not in seen:
        raise RuntimeError("incomplete answer: " + seen[:300].decode(errors="replace"))
    return (first_byte - start) * 1000, (first_text - start) * 1000


def main() -> None:
    port, key, body_file, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    body = open(body_file, "rb").read()
    samples = [one_request(port, key, body) for _ in range(count)]
    print(f"{statistics.median(s[0] for s in samples):.3f} {statistics.median(s[1] for s in samples):.3f}")


if __name__ == "__main__":
    main()
