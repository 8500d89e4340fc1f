#include "serve/control/request.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ardvex/common/tcp.hpp"
#include "common/error_context.hpp"

namespace ardvex::serve {
namespace {

constexpr std::chrono::milliseconds kConnectLimit{500};
constexpr std::chrono::milliseconds kWriteLimit{500};
constexpr std::chrono::milliseconds kReadLimit{180'000};

bool is_time_out(const std::error_code& ec) {
  return ec == std::errc::timed_out || ec == std::errc::operation_would_block ||
         ec == std::errc::resource_unavailable_try_again;
}

std::unexpected<AdminRequestError> io_failure(std::string_view message, const std::error_code& ec) {
  return std::unexpected(AdminRequestError{ServeError{std::string(message), {ec.message()}}, is_time_out(ec), false});
}

}  // namespace

std::string error_chain_text(const ServeError& error) {
  std::string text = error.message;
  for (const std::string& cause : error.causes) text += ": " + cause;
  return text;
}

AdminReply parse_admin_reply(std::string_view raw) {
  AdminReply reply;
  std::string_view first = raw.substr(0, raw.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // The second word of the status line, words split at single spaces.
  const size_t space = first.find(' ');
  if (space != std::string_view::npos) {
    std::string_view word = first.substr(space + 1);
    word = word.substr(0, word.find(' '));
    uint16_t status = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), status);
    if (ec == std::errc() && end == word.data() + word.size() && !word.empty()) reply.status = status;
  }
  constexpr std::string_view kBlank = "\r\n\r\n";
  const size_t head_end = raw.find(kBlank);
  if (head_end != std::string_view::npos) {
    std::string_view body = raw.substr(head_end + kBlank.size());
    reply.body = std::string(body.substr(0, body.find(kBlank)));
  }
  return reply;
}

std::expected<AdminReply, AdminRequestError> admin_reply_result(AdminReply reply) {
  if (reply.status >= 200 && reply.status <= 299) return reply;
  const nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
  if (parsed.is_object()) {
    const auto error = parsed.find("error");
    if (error != parsed.end()) {
      if (error->is_string()) {
        return std::unexpected(AdminRequestError{ServeError{error->get<std::string>(), {}}, false, true});
      }
      if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) {
          return std::unexpected(AdminRequestError{ServeError{message->get<std::string>(), {}}, false, true});
        }
      }
    }
  }
  spdlog::debug("引擎控制返回 HTTP {}", reply.status);
  return std::unexpected(AdminRequestError{ServeError{std::string(kControlRequestFailed), {}}, false, true});
}

std::expected<AdminReply, AdminRequestError> send_admin_request_raw(uint16_t port, std::string_view token,
                                                                    std::string_view method,
                                                                    std::string_view path,
                                                                    const std::optional<std::string>& body) {
  auto fd = platform::tcp_connect_loopback(port, kConnectLimit);
  if (!fd) return io_failure(cli::ctx::kConnectEngineFailed, fd.error());

  const std::string_view content = body ? std::string_view(*body) : std::string_view();
  std::string request = fmt::format(
      "{} {} HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Admin-Token: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n",
      method, path, token, content.size());
  request.append(content);
  if (std::error_code ec = platform::tcp_write_all(*fd, request, kWriteLimit)) {
    return io_failure(kSendToEngineFailed, ec);
  }

  std::string raw;
  char buffer[8192];
  for (;;) {
    auto n = platform::tcp_read_some(*fd, buffer, sizeof buffer, kReadLimit);
    if (!n) return io_failure(cli::ctx::kReadEngineReplyFailed, n.error());
    if (*n == 0) break;
    raw.append(buffer, *n);
  }
  return admin_reply_result(parse_admin_reply(raw));
}

}  // namespace ardvex::serve
