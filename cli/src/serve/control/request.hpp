// The raw admin request of the control client: one HTTP/1.0 exchange with
// the front server on 127.0.0.1, written and read by hand, carrying the
// admin token. A reply outside 200..299 is an error whose text is the
// server's own `error` text when it sent one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "serve/error.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kControlRequestFailed = "引擎控制请求失败，请重试";
inline constexpr std::string_view kSendToEngineFailed = "向引擎发送请求失败";

struct AdminReply {
  uint16_t status = 0;
  std::string body;
};

struct AdminRequestError {
  ServeError error;
  // The connection timed out (or would have blocked) somewhere in its chain.
  bool timed_out = false;
  // The server answered with a status outside 200..299.
  bool answered = false;
};

// The error's message followed by its causes, joined by ": ".
std::string error_chain_text(const ServeError& error);

// Status (0 when the first line has no numeric second word) and body (the
// text between the first blank line and the next one) of a raw reply.
AdminReply parse_admin_reply(std::string_view raw);

// Turns a reply into the request's result by its status.
std::expected<AdminReply, AdminRequestError> admin_reply_result(AdminReply reply);

std::expected<AdminReply, AdminRequestError> send_admin_request_raw(uint16_t port, std::string_view token,
                                                                    std::string_view method,
                                                                    std::string_view path,
                                                                    const std::optional<std::string>& body);

}  // namespace ardvex::serve
