// Blocking HTTP(S) client over libcurl. An agent is a set of connection
// settings (time-outs, redirects, proxy use); a session is one reusable
// connection handle made from it, owned by one thread at a time. Replies are
// streamed: the caller sees the final response's status and headers before
// the first body byte and may refuse the body, then receives it in chunks.
// Invariants: only http and https are spoken, also after a redirect; an
// error status (400 and above) is a failure whose body is never delivered,
// except through `exchange`, which returns every reply whole; a POST is
// never redirected (its 3xx reply is the answer); an agent with an address
// guard connects only to addresses the guard passed, on every redirect hop,
// and never through a proxy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/common/address_guard.hpp"
#include "ardvex/common/result.hpp"

namespace ardvex::http {

// A PEM file of the certificate authorities that https peers are checked
// against instead of the system's store.
inline constexpr const char* kCaBundleEnv = "ARDVEX_CA_BUNDLE";

struct AgentSettings {
  std::chrono::milliseconds connect_timeout{20'000};
  // The longest time without a byte moving in either direction.
  std::chrono::milliseconds stall_timeout{90'000};
  // Zero: no limit on the whole exchange.
  std::chrono::milliseconds total_timeout{0};
  long max_redirects = 5;  // 0: redirects are returned, not followed
  // Proxies named by the environment (http_proxy, https_proxy, no_proxy).
  bool use_env_proxy = true;
  // Set: names resolve through the guard and the connection is pinned to
  // the addresses it passed, the address actually connected is checked
  // again, redirects are followed hop by hop under the same checks, and
  // proxies from the environment are ignored.
  std::shared_ptr<const net::AddressGuard> guard;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;  // encoded by the client
  std::vector<std::pair<std::string, std::string>> headers;
  // Set: the request is a POST carrying these bytes.
  std::optional<std::string> body;
  // Instead of `body`: a POST whose bytes are these pieces in order, sent
  // as they are, so a large upload is never copied into one buffer. The
  // caller keeps the viewed bytes alive until the call returns.
  std::vector<std::string_view> body_pieces;
};

// The final response of the exchange; header names are lower-case.
struct ResponseHead {
  long status = 0;
  std::multimap<std::string, std::string> headers;
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrc {
  Transport,  // connection, TLS, protocol, short body
  Status,     // the final response's status is 400 or above
  TimedOut,   // connect, stall or total time-out
  Aborted,    // the caller refused the head or a chunk, or cancelled
  Refused,    // the address guard refused a destination
  // No connection at all: the name did not resolve, the connection was
  // refused, or connecting timed out.
  Unreachable,
};
using HttpError = Error<HttpErrc>;
template <class T>
using HttpResult = Result<T, HttpErrc>;

struct ReplyHandlers {
  // Called once with the final head; an error refuses the body.
  std::function<std::optional<std::string>(const ResponseHead&)> on_head;
  // Called for each body chunk; an error ends the exchange.
  std::function<std::optional<std::string>(std::string_view)> on_body;
  // Polled while the exchange runs; true ends it as Aborted.
  const std::atomic<bool>* cancel = nullptr;
};

// A whole reply, whatever its status.
struct Reply {
  ResponseHead head;
  std::string body;
};

class Session;

class Agent {
 public:
  explicit Agent(AgentSettings settings = {}) : settings_(settings) {}
  const AgentSettings& settings() const { return settings_; }
  Session session() const;

 private:
  AgentSettings settings_;
};

class Session {
 public:
  explicit Session(const AgentSettings& settings);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A GET. The result is the final head; when it carries an error status,
  // the error's context is "HTTP status <n>" and the body is skipped.
  HttpResult<ResponseHead> get(const Request& request, const ReplyHandlers& handlers);
  // A GET whose whole body is returned (at most `limit` bytes).
  HttpResult<std::string> get_text(const Request& request, std::size_t limit = 64u << 20);
  // One request (a POST when it has a body, else a GET) whose reply comes
  // back whole (at most `limit` bytes) whatever its status: for services
  // that explain a refusal in the body. Only a failed transfer is an error.
  HttpResult<Reply> exchange(const Request& request, std::size_t limit);
  // One request (a POST when it has a body, else a GET) whose reply body is
  // streamed to `handlers` whatever its status, so that a long answer is
  // read as it arrives and a refusal's explanation is still seen.
  HttpResult<ResponseHead> send(const Request& request, const ReplyHandlers& handlers);

 private:
  struct Impl;
  struct Attempt;
  // One exchange with `url`; a guarded one may end in the next hop's URL.
  Attempt perform(const std::string& url, const Request& request, const ReplyHandlers& handlers,
                  const std::optional<std::string>& pin, bool error_status_is_reply);
  HttpResult<ResponseHead> run(const Request& request, const ReplyHandlers& handlers,
                               bool error_status_is_reply);
  std::unique_ptr<Impl> impl_;
};

// The request's URL with its query appended, as sent.
std::string full_url(const Request& request);

}  // namespace ardvex::http
