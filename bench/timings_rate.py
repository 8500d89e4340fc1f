#!/usr/bin/env python3
"""Generation rate of whole (not streamed) chat completions, as ardvex times it.

    timings_rate.py PORT BODY_FILE REQUESTS [HEADER ...]

For answers whose text does not stream token by token (a tool call reaches
an ardvex stream whole at its end), the rate is the server's own
"timings"."tok_per_s": the answer's tokens over the whole time of the job,
the prompt's evaluation included, so it is compared only with a plain answer
to the same prompt rated the same way. A forced call cut off by max_tokens
counts: its tokens were decoded under the grammar all the same. Prints the
median rate and the median number of completion tokens. Used by
compare_constrained_decode.sh.
"""
import http.client
import json
import statistics
import sys


def one_request(port: int, headers: dict[str, str], body: bytes) -> tuple[float, int]:
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request("POST", "/v1/chat/completions", body, headers)
    response = conn.getresponse()
    answer = json.loads(response.read())
    conn.close()
    if response.status != 200:
        raise RuntimeError(f"status {response.status}: {json.dumps(answer)[:300]}")
    rate = answer.get("timings", {}).get("tok_per_s")
    if rate is None:
        raise RuntimeError("no tok_per_s in the answer's timings: " + json.dumps(answer)[:300])
    return float(rate), int(answer["usage"]["completion_tokens"])


def main() -> None:
    port, body_file, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    headers = {"Content-Type": "application/json"}
    for h in sys.argv[4:]:
        name, value = h.split(":", 1)
        headers[name.strip()] = value.strip()
    body = open(body_file, "rb").read()
    samples = [one_request(port, headers, body) for _ in range(count)]
    print(f"{statistics.median(s[0] for s in samples):.1f} {statistics.median(s[1] for s in samples):.0f}")


if __name__ == "__main__":
    main()
