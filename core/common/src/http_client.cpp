#include "ardvex/common/http_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ardvex/common/curl_library.hpp"

namespace ardvex::http {
namespace {

// curl's own buffer; one write callback delivers at most this much.
constexpr long kReceiveBuffer = 256 * 1024;

// Valid wherever a session holds a handle, which needs the library loaded.
const Curl& api() {
  return **curl_library();
}

// What curl_escape leaves as it is; everything else becomes %XX.
bool is_unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string escape_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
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

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one exchange, shared with curl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  const AgentSettings* settings = nullptr;
  const ReplyHandlers* handlers = nullptr;
  // Guarded requests follow redirects themselves, so that every hop is
  // resolved and checked like the first; the next hop's URL lands here.
  bool follow_manually = false;
  bool error_status_is_reply = false;
  std::optional<std::string> redirect_to;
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
    api().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    head.status = code;
    if (follow_manually && is_redirect(code)) {
      char* location = nullptr;
      api().curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      if (location) {
        redirect_to = location;
        return false;
      }
    }
    if (code >= 400 && !error_status_is_reply) {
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

// Hands out the pieces of a streamed request body one after another.
struct BodyReader {
  const std::vector<std::string_view>* pieces = nullptr;
  std::size_t piece = 0;
  std::size_t offset = 0;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  const std::size_t room = size * count;
  std::size_t written = 0;
  while (written < room && reader->piece < reader->pieces->size()) {
    const std::string_view piece = (*reader->pieces)[reader->piece];
    const std::size_t n = std::min(room - written, piece.size() - reader->offset);
    std::memcpy(buffer + written, piece.data() + reader->offset, n);
    written += n;
    reader->offset += n;
    if (reader->offset == piece.size()) {
      ++reader->piece;
      reader->offset = 0;
    }
  }
  return written;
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

// Every socket of a guarded request passes here, whatever resolved it.
curl_socket_t open_guarded_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(user);
  const auto ip = net::ip_from_sockaddr(&address->addr);
  if (!ip || ex->settings->guard->forbidden(*ip)) {
    if (!ex->failure) {
      ex->failure =
          HttpError{HttpErrc::Refused, ip ? net::forbidden_address_text(*ip) : "拒绝连接：不是 IP 地址"};
    }
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    if (list) api().curl_slist_free_all(list);
  }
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
    url += sep;
    url += escape_component(key);
    url += '=';
    url += escape_component(value);
    sep = '&';
  }
  return url;
}

struct Session::Impl {
  AgentSettings settings;
  CURL* curl = nullptr;
  std::string load_error;  // why libcurl could not be loaded
  char error_text[CURL_ERROR_SIZE] = {};
};

Session Agent::session() const {
  return Session(settings_);
}

Session::Session(const AgentSettings& settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  if (auto loaded = curl_library(); !loaded) {
    impl_->load_error = loaded.error();
  } else {
    impl_->curl = (*loaded)->curl_easy_init();
  }
}

Session::~Session() {
  if (impl_ && impl_->curl) api().curl_easy_cleanup(impl_->curl);
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

namespace {

struct UrlHandle {
  CURLU* url = api().curl_url();
  ~UrlHandle() { api().curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (api().curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  api().curl_free(text);
  return out;
}

// The CURLOPT_RESOLVE entry that pins the URL's host to the addresses the
// guard passed; nothing for a literal address, which the socket check sees
// as it is.
HttpResult<std::optional<std::string>> guarded_pin(const net::AddressGuard& guard, const std::string& url) {
  if (auto loaded = curl_library(); !loaded) return fail(HttpErrc::Transport, loaded.error());
  UrlHandle handle;
  if (!handle.url || api().curl_url_set(handle.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail(HttpErrc::Transport, "URL 无法解析：" + url);
  }
  auto host = url_part(handle.url, CURLUPART_HOST);
  const auto port_text = url_part(handle.url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port_text) return fail(HttpErrc::Transport, "URL 缺少主机：" + url);
  std::string_view name = *host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (net::parse_ip(name)) return std::optional<std::string>();
  const auto port = static_cast<std::uint16_t>(std::stoul(*port_text));
  auto addresses = net::guarded_resolve(guard, name, port);
  if (!addresses) {
    const HttpErrc kind =
        addresses.error().kind == net::GuardErrc::Forbidden ? HttpErrc::Refused : HttpErrc::Transport;
    return fail(kind, std::move(addresses.error().context));
  }
  std::string pin = std::string(name) + ":" + *port_text + ":";
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    const auto& address = (*addresses)[i];
    if (i > 0) pin += ',';
    pin += address.v6 ? "[" + net::to_string(address) + "]" : net::to_string(address);
  }
  return std::optional<std::string>(std::move(pin));
}

// A time-out before any connection was made means the server was never reached.
HttpErrc curl_failure_kind(CURL* curl, CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrc::Unreachable;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected_after = 0;
      api().curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_after);
      return connected_after == 0 ? HttpErrc::Unreachable : HttpErrc::TimedOut;
    }
    default:
      return HttpErrc::Transport;
  }
}

}  // namespace

struct Session::Attempt {
  HttpResult<ResponseHead> head;
  std::optional<std::string> redirect_to;
};

Session::Attempt Session::perform(const std::string& url, const Request& request,
                                  const ReplyHandlers& handlers, const std::optional<std::string>& pin,
                                  bool error_status_is_reply) {
  CURL* curl = impl_->curl;
  if (!curl) {
    return {fail(HttpErrc::Transport,
                 impl_->load_error.empty() ? std::string("cannot create an HTTP handle") : impl_->load_error),
            std::nullopt};
  }
  // A reset keeps the open connections for the next request.
  api().curl_easy_reset(curl);
  const AgentSettings& s = impl_->settings;
  const bool guarded = s.guard != nullptr;
  Exchange ex;
  ex.curl = curl;
  ex.settings = &s;
  ex.handlers = &handlers;
  const bool streamed = !request.body && !request.body_pieces.empty();
  const bool post = request.body.has_value() || streamed;
  BodyReader reader{&request.body_pieces};
  ex.follow_manually = guarded && s.max_redirects > 0 && !post;
  ex.error_status_is_reply = error_status_is_reply;

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    headers.list = api().curl_slist_append(headers.list, (name + ": " + value).c_str());
  }
  // A large body would otherwise wait for "100 Continue" first.
  if (post) headers.list = api().curl_slist_append(headers.list, "Expect:");
  HeaderList resolve;
  if (pin) resolve.list = api().curl_slist_append(nullptr, pin->c_str());
  impl_->error_text[0] = '\0';
  api().curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  api().curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  api().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A private CA (a company proxy's, a test server's) replaces the system's
  // trust store when named.
  if (const char* ca = std::getenv(kCaBundleEnv); ca && *ca) api().curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  api().curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (streamed) {
    curl_off_t size = 0;
    for (const std::string_view piece : request.body_pieces) size += static_cast<curl_off_t>(piece.size());
    api().curl_easy_setopt(curl, CURLOPT_POST, 1L);
    api().curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
    api().curl_easy_setopt(curl, CURLOPT_READFUNCTION, &on_read);
    api().curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
  } else if (post) {
    api().curl_easy_setopt(curl, CURLOPT_POST, 1L);
    api().curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    api().curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  const bool curl_follows = !guarded && s.max_redirects > 0 && !post;
  api().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, curl_follows ? 1L : 0L);
  api().curl_easy_setopt(curl, CURLOPT_MAXREDIRS, s.max_redirects);
  api().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  api().curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
  api().curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (!s.use_env_proxy || guarded) api().curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (guarded) {
    api().curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_guarded_socket);
    api().curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &ex);
  }
  if (resolve.list) api().curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.list);
  if (headers.list) api().curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  api().curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  api().curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  api().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  api().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  api().curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  api().curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  api().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  api().curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl_->error_text);

  const CURLcode code = api().curl_easy_perform(curl);
  if (ex.failure) return {std::unexpected(std::move(*ex.failure)), std::nullopt};
  if (ex.redirect_to) return {ResponseHead{}, std::move(ex.redirect_to)};
  if (code != CURLE_OK) {
    std::string text = api().curl_easy_strerror(code);
    if (impl_->error_text[0] != '\0') text += std::string(": ") + impl_->error_text;
    return {fail(curl_failure_kind(curl, code), std::move(text)), std::nullopt};
  }
  // An empty body never reached the write callback.
  if (!ex.deliver_head()) {
    if (ex.redirect_to) return {ResponseHead{}, std::move(ex.redirect_to)};
    return {std::unexpected(std::move(*ex.failure)), std::nullopt};
  }
  return {std::move(ex.head), std::nullopt};
}

HttpResult<ResponseHead> Session::get(const Request& request, const ReplyHandlers& handlers) {
  if (!request.body && request.body_pieces.empty()) return run(request, handlers, false);
  Request plain = request;
  plain.body.reset();
  plain.body_pieces.clear();
  return run(plain, handlers, false);
}

HttpResult<ResponseHead> Session::run(const Request& request, const ReplyHandlers& handlers,
                                      bool error_status_is_reply) {
  const AgentSettings& s = impl_->settings;
  std::string url = full_url(request);
  if (!s.guard) return perform(url, request, handlers, std::nullopt, error_status_is_reply).head;
  for (long hop = 0;; ++hop) {
    auto pin = guarded_pin(*s.guard, url);
    if (!pin) return std::unexpected(std::move(pin.error()));
    Attempt attempt = perform(url, request, handlers, *pin, error_status_is_reply);
    if (!attempt.redirect_to) return std::move(attempt.head);
    if (hop >= s.max_redirects) {
      return fail(HttpErrc::Transport, "more than " + std::to_string(s.max_redirects) + " redirects");
    }
    url = std::move(*attempt.redirect_to);
  }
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

HttpResult<ResponseHead> Session::send(const Request& request, const ReplyHandlers& handlers) {
  return run(request, handlers, true);
}

HttpResult<Reply> Session::exchange(const Request& request, std::size_t limit) {
  Reply reply;
  ReplyHandlers handlers;
  handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
    if (reply.body.size() + chunk.size() > limit)
      return "reply body larger than " + std::to_string(limit) + " bytes";
    reply.body.append(chunk);
    return std::nullopt;
  };
  auto head = run(request, handlers, true);
  if (!head) return std::unexpected(std::move(head.error()));
  reply.head = std::move(*head);
  return reply;
}

}  // namespace ardvex::http
