#!/usr/bin/env python3
"""Decode rate of whole (not streamed) chat completions, as the server times it.

    timings_rate.py PORT BODY_FILE REQUESTS [HEADER ...]

For answers whose text does not stream token by token (a tool call comes
whole at the end of an ardvex stream), the rate is the server's own: ardvex's
"timings"."decode_tok_per_s", llama-server's "timings"."predicted_per_second",
both the tokens after the first over the time from the first to the last.
Each answer must carry a tool call when the request forces one. Prints the
median rate and the median number of completion tokens. Used by
compare_constrained_decode.sh.
"""
import http.client
import json
import statistics
import sys


def one_request(port: int, headers: dict[str, str], body: bytes, forced: bool) -> tuple[float, int]:
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request("POST", "/v1/chat/completions", body, headers)
    response = conn.getresponse()
    answer = json.loads(response.read())
    conn.close()
    if response.status != 200:
        raise RuntimeError(f"status {response.status}: {json.dumps(answer)[:300]}")
    if forced and not answer["choices"][0]["message"].get("tool_calls"):
        raise RuntimeError("no tool call in a forced answer: " + json.dumps(answer)[:300])
    timings = answer.get("timings", {})
    rate = timings.get("decode_tok_per_s") or timings.get("predicted_per_second")
    if rate is None:
        raise RuntimeError("no decode rate in the answer's timings: " + json.dumps(timings))
    return float(rate), int(answer["usage"]["completion_tokens"])


def main() -> None:
    port, body_file, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    headers = {"Content-Type": "application/json"}
    for h in sys.argv[4:]:
        name, value = h.split(":", 1)
        headers[name.strip()] = value.strip()
    body = open(body_file, "rb").read()
    forced = json.loads(body).get("tool_choice") == "required"
    samples = [one_request(port, headers, body, forced) for _ in range(count)]
    print(f"{statistics.median(s[0] for s in samples):.1f} {statistics.median(s[1] for s in samples):.0f}")


if __name__ == "__main__":
    main()
