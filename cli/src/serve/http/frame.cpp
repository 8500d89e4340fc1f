#include "serve/http/frame.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "serve/http/ascii.hpp"
#include "serve/worker/messages.hpp"

namespace ardvex::serve {
namespace {


// Visible ASCII plus the blank (header values may hold spaces).
bool is_visible_ascii(std::string_view s, bool allow_tab) {
  return std::all_of(s.begin(), s.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c <= 0x7e) || (allow_tab && c == '\t');
  });
}

}  // namespace

std::set<std::string> collect_hop_by_hop_headers(const httplib::Headers& headers) {
  std::set<std::string> out = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
                               "te",         "trailer",    "transfer-encoding",  "upgrade"};
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) != "connection") continue;
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view piece = trim_blanks(rest.substr(0, comma));
      if (!piece.empty()) out.insert(ascii_lower(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

void openai_error_response_with_code(httplib::Response& res, int status, std::string_view message,
                                     std::optional<std::string_view> code) {
  nlohmann::json err = nlohmann::json::object();
  if (code) err["code"] = std::string(*code);
  err["message"] = std::string(message);
  err["type"] = status >= 400 && status <= 499 ? "invalid_request_error" : "server_error";
  res.status = status;
  res.set_content(nlohmann::json{{"error", err}}.dump(), "application/json");
}

void runner_state_error_response(httplib::Response& res, std::string_view message, bool with_code,
                                 bool degraded) {
  if (degraded) {
    openai_error_response_with_code(res, 502, kEngineDegradedText, "engine_degraded");
    return;
  }
  const std::string text = friendly_backend_error_message(message);
  openai_error_response_with_code(
      res, 502, text, with_code ? std::optional<std::string_view>("runner_restarting") : std::nullopt);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool api_key_accepted(const httplib::Request& req, std::string_view key) {
  if (req.has_header("Authorization")) {
    const std::string value = req.get_header_value("Authorization");
    if (is_visible_ascii(value, false)) {
      const size_t space = value.find(' ');
      if (space != std::string::npos && ascii_lower(std::string_view(value).substr(0, space)) == "bearer" &&
          constant_time_equal(trim_blanks(std::string_view(value).substr(space + 1)), key)) {
        return true;
      }
    }
  }
  if (req.has_header("x-api-key")) {
    const std::string value = req.get_header_value("x-api-key");
    if (is_visible_ascii(value, false) && constant_time_equal(trim_blanks(value), key)) return true;
  }
  return false;
}

void api_key_refused_response(const httplib::Request& req, httplib::Response& res) {
  res.status = 401;
  const std::string_view path = req.path;
  const bool messages_route = path == "/v1/messages" || path.starts_with("/v1/messages/");
  nlohmann::ordered_json body;
  if (messages_route) {
    body = {{"type", "error"},
            {"error", {{"type", "authentication_error"}, {"message", std::string(kApiKeyInvalidText)}}}};
  } else {
    body = {{"error", {{"message", std::string(kApiKeyInvalidText)}, {"type", "invalid_request_error"}}}};
  }
  res.set_content(body.dump(), "application/json");
}

bool check_admin_token_header(std::string_view token, const httplib::Request& req) {
  if (!req.has_header("x-admin-token")) return false;
  const std::string value = req.get_header_value("x-admin-token");
  if (!is_visible_ascii(value, true)) return false;
  return constant_time_equal(value, token);
}

void admin_token_forbidden_response(httplib::Response& res) {
  res.status = 403;
  res.set_content(std::string(kAdminTokenInvalidBody), "application/json");
}

}  // namespace ardvex::serve
