#include "serve/proxy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/tcp.hpp"
#include "serve/http/ascii.hpp"
#include "serve/http/frame.hpp"
#include "serve/mod/connection_server.hpp"
#include "serve/proxy/upstream_http.hpp"
#include "serve/runner/secret.hpp"

namespace ardvex::serve {
namespace {

constexpr int kConnectRetries = 3;
// Logged for a request whose client left before the answer; nobody reads it.
constexpr int kClientClosedStatus = 499;
constexpr std::chrono::milliseconds kRetryPause{80};

// "+digits" or "digits" of visible ASCII, as an unsigned 64-bit number.
std::optional<uint64_t> parse_content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

bool is_chunked_request(const httplib::Request& req) {
  for (const auto& [name, value] : req.headers) {
    if (ascii_lower(name) == "transfer-encoding" && ascii_lower(value).find("chunked") != std::string::npos)
      return true;
  }
  return false;
}

bool has_header_breaking_chars(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

enum class SendOutcome { Sent, TooLarge, BodyBroken, UpstreamFailed };

// A body up to this size is read whole before it goes to the runner, so
// that the request can be sent again (a chat request is far smaller).
constexpr uint64_t kHeldBodyLimit = 256 * 1024;

// A new connection to the runner's current port (`port` says which),
// retrying while a respawn may be under way; nothing and a 502 in `res`
// when none could be made.
std::optional<platform::UniqueFd> connect_runner(RunnerHandle& runner, uint16_t& port,
                                                 httplib::Response& res) {
  std::string last_error;
  for (int attempt = 0;; ++attempt) {
    port = runner.port.load();
    runner.connections->use_port(port);
    auto connected = platform::tcp_connect_loopback(port, std::nullopt);
    if (connected) return std::move(*connected);
    last_error = fmt::format("连接 runner 失败（可能正在重启）: {}", connected.error().message());
    if (attempt >= kConnectRetries) {
      runner_state_error_response(res, last_error, true, runner.degraded.load());
      return std::nullopt;
    }
    log::debug("ardvex::infer", fmt::format("反代连 runner 失败，退避重试（respawn 窗口）: {}", last_error),
               {{"message", last_error}, {"attempt", std::to_string(attempt + 1)}});
    std::this_thread::sleep_for(kRetryPause);
  }
}

// Writes the head, then the body that comes from `body` (when given),
// chunked when asked.
SendOutcome send_request(UpstreamConnection& upstream, const std::string& head, const BodySource* body,
                         bool chunked_out, uint64_t limit, std::string& send_error) {
  if (auto ec = upstream.write(head)) {
    send_error = ec.message();
    return SendOutcome::UpstreamFailed;
  }
  if (body == nullptr) return SendOutcome::Sent;
  SendOutcome outcome = SendOutcome::Sent;
  uint64_t seen = 0;
  const bool read_ok = (*body)([&](const char* data, size_t len) {
    seen += len;
    if (seen > limit) {
      outcome = SendOutcome::TooLarge;
      return false;
    }
    std::error_code ec;
    if (chunked_out) {
      ec = upstream.write(fmt::format("{:x}\r\n", len));
      if (!ec) ec = upstream.write(std::string_view(data, len));
      if (!ec) ec = upstream.write("\r\n");
    } else {
      ec = upstream.write(std::string_view(data, len));
    }
    if (ec) {
      outcome = SendOutcome::UpstreamFailed;
      send_error = ec.message();
      return false;
    }
    return true;
  });
  if (outcome != SendOutcome::Sent) return outcome;
  if (!read_ok) return SendOutcome::BodyBroken;
  if (chunked_out) {
    if (auto ec = upstream.write("0\r\n\r\n")) {
      send_error = ec.message();
      return SendOutcome::UpstreamFailed;
    }
  }
  return SendOutcome::Sent;
}

// Hands a connection whose answer was read to its end back to the pool.
void give_back_if_reusable(UpstreamConnection& upstream, UpstreamPool& pool, uint16_t port) {
  if (upstream.reusable()) pool.give_back(port, upstream.release());
}

}  // namespace

uint64_t body_limit_for_path(std::string_view path) {
  return path == "/v1/diarize" ? kDiarizeBodyLimit : kDefaultBodyLimit;
}

std::string body_too_large_text(uint64_t limit) {
  if (limit == 0) return fmt::format("{}（该路由不接受请求体）", kBodyTooLargeText);
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kKiB = uint64_t{1} << 10;
  if (limit % kMiB == 0) return fmt::format("{}（上限 {} MiB）", kBodyTooLargeText, limit / kMiB);
  if (limit % kKiB == 0) return fmt::format("{}（上限 {} KiB）", kBodyTooLargeText, limit / kKiB);
  return fmt::format("{}（上限 {} 字节）", kBodyTooLargeText, limit);
}

void request_too_large_response(httplib::Response& res, uint64_t limit) {
  nlohmann::ordered_json body = {
      {"error", {{"message", body_too_large_text(limit)}, {"type", "invalid_request_error"}}}};
  res.status = 413;
  res.set_content(body.dump(), "application/json");
}

BodySource buffered_body(const httplib::Request& req) {
  return [&req](const std::function<bool(const char*, size_t)>& receiver) {
    return req.body.empty() || receiver(req.body.data(), req.body.size());
  };
}

BodySource streamed_body(const httplib::Request& req, const httplib::ContentReader& reader) {
  return [&req, &reader](const std::function<bool(const char*, size_t)>& receiver) {
    // httplib parses multipart and decodes compressed bodies when it sees
    // these headers; hidden for the read, the bytes come through as sent.
    // The request object is httplib's own mutable one, handed out as const.
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    std::vector<std::pair<std::string, std::string>> hidden;
    for (auto it = headers.begin(); it != headers.end();) {
      const std::string key = ascii_lower(it->first);
      if (key == "content-type" || key == "content-encoding") {
        hidden.emplace_back(it->first, it->second);
        it = headers.erase(it);
      } else {
        ++it;
      }
    }
    const bool ok = reader([&](const char* data, size_t len) { return receiver(data, len); });
    for (auto& [name, value] : hidden) headers.emplace(std::move(name), std::move(value));
    return ok;
  };
}

void proxy_to_runner(RunnerHandle& runner, const httplib::Request& req, httplib::Response& res,
                     const BodySource& body) {
  proxy_to_runner_with_limit(runner, req, res, body, body_limit_for_path(req.path));
}

void proxy_to_runner_with_limit(RunnerHandle& runner, const httplib::Request& req, httplib::Response& res,
                                const BodySource& body, uint64_t limit) {
  // Early size check on the announced length.
  std::optional<uint64_t> announced;
  if (req.has_header("Content-Length")) {
    const std::string value = req.get_header_value("Content-Length");
    announced = parse_content_length(value);
    if (announced && *announced > limit) {
      request_too_large_response(res, limit);
      return;
    }
  }
  const std::set<std::string> hop = collect_hop_by_hop_headers(req.headers);
  const std::string target = req.target.empty() ? std::string("/") : req.target;

  // Build the outgoing head; the Host line follows once the port is known.
  const bool has_body = announced.has_value() ? *announced > 0 : is_chunked_request(req) || !req.body.empty();
  const bool chunked_out = has_body && !announced && req.body.empty();
  httplib::Headers out_headers;
  const std::string secret_key = ascii_lower(kRunnerSecretHeader);
  for (const auto& [name, value] : req.headers) {
    const std::string key = ascii_lower(name);
    if (hop.contains(key) || key == "host" || key == "content-length" || key == secret_key) continue;
    out_headers.emplace(name, value);
  }
  out_headers.emplace(std::string(kRunnerSecretHeader), runner.secret);
  if (has_body) {
    if (chunked_out) {
      out_headers.emplace("Transfer-Encoding", "chunked");
    } else {
      out_headers.emplace("Content-Length", std::to_string(announced ? *announced : req.body.size()));
    }
  }
  for (const auto& [name, value] : out_headers) {
    if (has_header_breaking_chars(name) || has_header_breaking_chars(value) || name.empty()) {
      runner_state_error_response(res, fmt::format("构造反代请求失败: invalid header {}", name), false,
                                  false);
      return;
    }
  }
  if (req.method.empty() || has_header_breaking_chars(req.method) || has_header_breaking_chars(target) ||
      target.find(' ') != std::string::npos) {
    runner_state_error_response(res, "构造反代请求失败: invalid method or URI", false, false);
    return;
  }

  // A request may go out on an idle pooled connection only if it can be sent
  // again when that connection turns out to be closed: no body, a body
  // already in memory, or a small announced one read whole first.
  bool replayable = !has_body || !req.body.empty();
  std::string held;
  bool body_held = false;
  if (!replayable && announced && *announced <= kHeldBodyLimit) {
    held.reserve(static_cast<size_t>(*announced));
    bool too_large = false;
    const bool read_ok = body([&](const char* data, size_t len) {
      if (held.size() + len > limit) {
        too_large = true;
        return false;
      }
      held.append(data, len);
      return true;
    });
    if (too_large) {
      request_too_large_response(res, limit);
      return;
    }
    if (!read_ok || held.size() != *announced) {
      openai_error_response_with_code(res, 400, kBrokenRequestBodyText, std::nullopt);
      return;
    }
    body_held = true;
    replayable = true;
  }
  const std::shared_ptr<UpstreamPool> pool = runner.connections;

  std::shared_ptr<UpstreamConnection> upstream;
  uint16_t port = 0;
  std::expected<UpstreamHead, std::string> head = std::unexpected(std::string());
  SendOutcome outcome = SendOutcome::Sent;
  std::string send_error;
  for (bool use_pool = replayable;;) {
    std::optional<platform::UniqueFd> fd;
    port = runner.port.load();
    if (use_pool) fd = pool->take(port);
    const bool pooled = fd.has_value();
    if (!fd) {
      fd = connect_runner(runner, port, res);
      if (!fd) return;
    }
    upstream = std::make_shared<UpstreamConnection>(std::move(*fd));
    httplib::Headers headers = out_headers;
    headers.emplace("Host", fmt::format("127.0.0.1:{}", port));
    // A held body goes out in the same write as the head.
    std::string message = format_request_head(req.method, target, headers);
    if (body_held) message += held;
    outcome = send_request(*upstream, message, has_body && !body_held ? &body : nullptr, chunked_out, limit,
                           send_error);
    if (outcome == SendOutcome::TooLarge) {
      request_too_large_response(res, limit);
      return;
    }
    if (outcome == SendOutcome::BodyBroken) {
      // The client's body broke off or its chunked framing is broken: the
      // request's fault, and the runner never gets an incomplete request.
      openai_error_response_with_code(res, 400, kBrokenRequestBodyText, std::nullopt);
      return;
    }
    // Even when sending failed the runner may have answered (an early 413).
    // A client that gives up meanwhile ends the exchange, and the runner,
    // seeing its connection close, drops the job.
    head = upstream->read_head(client_has_gone);
    if (upstream->abandoned()) {
      upstream.reset();
      res.status = kClientClosedStatus;
      return;
    }
    // The runner closes idle connections whenever it likes (its own idle
    // limit, a respawn). A request that could not be written to a pooled
    // one never reached a whole request to the runner and goes out once
    // more on a new connection; one that was written may have run (and
    // crashed the runner) and is never sent twice.
    if (!head && pooled && outcome == SendOutcome::UpstreamFailed && !upstream->answer_started()) {
      log::debug("ardvex::infer", "反代复用的 runner 连接已关闭，换新连接重发", {{"message", head.error()}});
      use_pool = false;
      continue;
    }
    break;
  }
  if (!head) {
    const std::string why = outcome == SendOutcome::UpstreamFailed ? send_error : head.error();
    runner_state_error_response(res, fmt::format("runner 未响应（可能正在重启）: {}", why), false,
                                runner.degraded.load());
    return;
  }
  upstream->set_framing(*head, req.method);
  // The runner already answered any Range header; httplib would cut its
  // part once more. The request object is httplib's own mutable one.
  const_cast<httplib::Request&>(req).ranges.clear();

  const std::set<std::string> response_hop = collect_hop_by_hop_headers(head->headers);
  std::string content_type;
  bool has_content_type = false;
  std::optional<std::string> content_length_header;
  res.status = head->status;
  for (const auto& [name, value] : head->headers) {
    const std::string key = ascii_lower(name);
    if (response_hop.contains(key)) continue;
    if (key == "content-type") {
      content_type = value;
      has_content_type = true;
      continue;
    }
    if (key == "content-length") {
      content_length_header = value;
      continue;
    }
    res.headers.emplace(name, value);
  }

  const BodyFraming framing = upstream->framing();
  if (framing == BodyFraming::None) {
    // HEAD and bodiless statuses keep the runner's own length header.
    if (content_length_header) res.headers.emplace("Content-Length", *content_length_header);
    if (has_content_type) res.headers.emplace("Content-Type", content_type);
    give_back_if_reusable(*upstream, *pool, port);
    return;
  }
  // A small answer that came whole with its head goes out in one write with
  // the client's head, and frees the connection at once.
  if (framing == BodyFraming::Length && upstream->whole_body_buffered()) {
    std::string whole;
    upstream->read_body_piece(whole);  // only buffered bytes: cannot fail
    give_back_if_reusable(*upstream, *pool, port);
    res.set_content(std::move(whole), content_type);
    if (!has_content_type) res.headers.erase("Content-Type");
    return;
  }
  // A client that leaves before the end drops the provider, and with it the
  // connection: the runner sees it close and stops the job.
  auto read_piece = [upstream, pool, port](httplib::DataSink& sink) {
    std::string piece;
    if (!upstream->read_body_piece(piece)) return false;
    if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
    if (upstream->finished()) {
      give_back_if_reusable(*upstream, *pool, port);
      sink.done();
    }
    return true;
  };
  if (framing == BodyFraming::Length) {
    res.set_content_provider(
        static_cast<size_t>(upstream->declared_length()), content_type,
        [read_piece](size_t, size_t, httplib::DataSink& sink) { return read_piece(sink); });
  } else {
    res.set_chunked_content_provider(
        content_type, [read_piece](size_t, httplib::DataSink& sink) { return read_piece(sink); });
  }
  if (!has_content_type) res.headers.erase("Content-Type");
}

}  // namespace ardvex::serve
