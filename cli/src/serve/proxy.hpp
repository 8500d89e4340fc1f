// The relay of the front's /v1 requests (and of the admin requests meant for
// the runner) to the runner child over loopback HTTP/1.1 to the runner's
// current port: an idle keep-alive connection from the runner handle's pool
// when the request could be sent again (no body, or one in memory; small
// announced bodies are read whole first), else a new connection, retried 3
// times 80 ms apart while a respawn is under way. A pooled connection that
// fails before any answer byte arrives is replaced by a new one, once; a
// connection goes back to the pool only after its answer was read to the
// end. Hop-by-hop headers are dropped both ways, and the answer is streamed:
// each piece the runner sends reaches the client as it arrives.
// Request bodies are limited (512 MiB for /v1/diarize, else 25 MiB), before
// a byte is sent when the length is announced. Every failure becomes an
// error answer; the relay itself never fails.
#pragma once

#include <cpp-httplib/httplib.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "serve/runner/handle.hpp"

namespace ardvex::serve {

inline constexpr uint64_t kDefaultBodyLimit = 26214400;   // 25 MiB
inline constexpr uint64_t kDiarizeBodyLimit = 536870912;  // 512 MiB
inline constexpr std::string_view kBodyTooLargeText = "请求体过大";
// The client's body ended early or its chunked framing was broken.
inline constexpr std::string_view kBrokenRequestBodyText = "请求体不完整或分块编码无效，无法读取";

uint64_t body_limit_for_path(std::string_view path);

// Streams the request body: calls the receiver with each piece; false when
// the receiver refused a piece or reading failed.
using BodySource = std::function<bool(const std::function<bool(const char*, size_t)>& receiver)>;

// The body source of a request whose body httplib already read whole.
BodySource buffered_body(const httplib::Request& req);
// Streams the raw body bytes even for multipart or encoded uploads, which the
// relay passes on untouched.
BodySource streamed_body(const httplib::Request& req, const httplib::ContentReader& reader);

// The answer goes into `res`, with a streaming content provider for bodies.
void proxy_to_runner(RunnerHandle& runner, const httplib::Request& req, httplib::Response& res,
                     const BodySource& body);
// Same, with the body limit of the caller instead of the path's.
void proxy_to_runner_with_limit(RunnerHandle& runner, const httplib::Request& req, httplib::Response& res,
                                const BodySource& body, uint64_t limit);

// "请求体过大" with the limit the body passed, so the client knows what fits
// ("（上限 25 MiB）"; a route that takes no body says so).
std::string body_too_large_text(uint64_t limit);
// Writes the 413 body for a body over `limit` bytes.
void request_too_large_response(httplib::Response& res, uint64_t limit);

}  // namespace ardvex::serve
