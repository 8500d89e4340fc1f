#include "ardvex/common/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace ardvex::http {
namespace {

// curl's own buffer; one write callback delivers at most this much.
constexpr long kReceiveBuffer = 256 * 1024;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// State of one exchange, shared with curl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  const AgentSettings* settings = nullptr;
  const ReplyHandlers* handlers = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  std::optional<HttpError> failure;  // set by a callback that stopped the exchange
  curl_off_t last_moved = -1;
  std::chrono::steady_clock::time_point last_move_at = std::chrono::steady_clock::now();

  // Delivers the final head once; false stops the exchange.
  bool deliver_head() {
    if (head_delivered) return !failure;
    head_delivered = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    head.status = code;
    if (code >= 400) {
      failure = HttpError{HttpErrc::Status, "HTTP status " + std::to_string(code)};
      return false;
    }
    if (handlers->on_head) {
      if (auto refused = handlers->on_head(head)) {
        failure = HttpError{HttpErrc::Aborted, std::move(*refused)};
        return false;
      }
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response of the chain (a redirect, or 100 Continue) starts.
    ex->head.headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  ex->head.headers.emplace(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!ex->deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (ex->handlers->on_body) {
    if (auto refused = ex->handlers->on_body(std::string_view(data, n))) {
      ex->failure = HttpError{HttpErrc::Aborted, std::move(*refused)};
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->handlers->cancel && ex->handlers->cancel->load(std::memory_order_relaxed)) {
    ex->failure = HttpError{HttpErrc::Aborted, "cancelled"};
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = dlnow + ulnow;
  if (moved != ex->last_moved) {
    ex->last_moved = moved;
    ex->last_move_at = now;
  } else if (ex->settings->stall_timeout.count() > 0 &&
             now - ex->last_move_at > ex->settings->stall_timeout) {
    ex->failure = HttpError{HttpErrc::TimedOut,
                            "no data for " + std::to_string(ex->settings->stall_timeout.count()) + " ms"};
    return 1;
  }
  return 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  const auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string full_url(const Request& request) {
  if (request.query.empty()) return request.url;
  std::string url = request.url;
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : request.query) {
    char* k = curl_escape(key.data(), static_cast<int>(key.size()));
    char* v = curl_escape(value.data(), static_cast<int>(value.size()));
    url += sep;
    url += k ? k : "";
    url += '=';
    url += v ? v : "";
    curl_free(k);
    curl_free(v);
    sep = '&';
  }
  return url;
}

struct Session::Impl {
  AgentSettings settings;
  CURL* curl = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
};

Session Agent::session() const {
  return Session(settings_);
}

Session::Session(const AgentSettings& settings) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->settings = settings;
  impl_->curl = curl_easy_init();
}

Session::~Session() {
  if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

HttpResult<ResponseHead> Session::get(const Request& request, const ReplyHandlers& handlers) {
  CURL* curl = impl_->curl;
  if (!curl) return fail(HttpErrc::Transport, "cannot create an HTTP handle");
  // A reset keeps the open connections for the next request.
  curl_easy_reset(curl);
  const AgentSettings& s = impl_->settings;
  Exchange ex;
  ex.curl = curl;
  ex.settings = &s;
  ex.handlers = &handlers;

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  }
  const std::string url = full_url(request);
  impl_->error_text[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, s.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, s.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (!s.use_env_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (headers.list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl_->error_text);

  const CURLcode code = curl_easy_perform(curl);
  if (ex.failure) return std::unexpected(std::move(*ex.failure));
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (impl_->error_text[0] != '\0') text += std::string(": ") + impl_->error_text;
    const HttpErrc kind = code == CURLE_OPERATION_TIMEDOUT ? HttpErrc::TimedOut : HttpErrc::Transport;
    return fail(kind, std::move(text));
  }
  // An empty body never reached the write callback.
  if (!ex.deliver_head()) return std::unexpected(std::move(*ex.failure));
  return std::move(ex.head);
}

HttpResult<std::string> Session::get_text(const Request& request, std::size_t limit) {
  std::string body;
  ReplyHandlers handlers;
  handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
    if (body.size() + chunk.size() > limit)
      return "reply body larger than " + std::to_string(limit) + " bytes";
    body.append(chunk);
    return std::nullopt;
  };
  auto head = get(request, handlers);
  if (!head) return std::unexpected(std::move(head.error()));
  return body;
}

}  // namespace ardvex::http
