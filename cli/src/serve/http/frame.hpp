// The shared frame of the server's HTTP answers: the API-key check of the
// /v1 routes, the admin-token check, OpenAI-style error bodies, the 502
// bodies for an unreachable runner with their engine hints, and the list of
// hop-by-hop headers a relay must drop. Secrets are compared in time that
// does not depend on where they differ, and are never logged.
#pragma once

#include <cpp-httplib/httplib.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ardvex/common/system_memory.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kApiKeyInvalidText = "API key 无效或缺失";
inline constexpr std::string_view kAdminTokenInvalidBody = R"({"error":"admin token 无效"})";
inline constexpr std::string_view kEngineDegradedText =
    "引擎在本机反复崩溃或无响应，已降级自愈并暂停出问题模型的自动加载（其它能力仍可用）。"
    "可换更小的模型，或在设置里重启引擎后重试。";
// Lower-case names of the headers that end at the connection: the fixed
// eight plus every token named in the map's Connection headers.
std::set<std::string> collect_hop_by_hop_headers(const httplib::Headers& headers);

// {"error":{"code":…,"message":…,"type":…}}; type by status class.
void openai_error_response_with_code(httplib::Response& res, int status, std::string_view message,
                                     std::optional<std::string_view> code);

// Status 502 for a runner that cannot be reached or did not answer.
void runner_state_error_response(httplib::Response& res, std::string_view message, bool with_code,
                                 bool degraded);

// The API-key check: Authorization "Bearer <key>" or x-api-key.
bool api_key_accepted(const httplib::Request& req, std::string_view key);
// The 401 answer of a refused key, in the error body of the route asked:
// the Messages routes' own shape under /v1/messages, the OpenAI one elsewhere.
void api_key_refused_response(const httplib::Request& req, httplib::Response& res);

bool check_admin_token_header(std::string_view token, const httplib::Request& req);
void admin_token_forbidden_response(httplib::Response& res);

// True when a and b are equal, in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace ardvex::serve
