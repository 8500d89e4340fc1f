// Error answers of the runner's OpenAI-style routes and its admin routes, the
// standard texts of a job that could not be run, and the request log.
// Dynamic JSON is written with its members in ascending name order.
#pragma once

#include <cpp-httplib/httplib.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "nlohmann/json.hpp"

namespace ardvex::http {

inline constexpr std::string_view kQueueBusyText = "推理队列繁忙，请稍后重试";
inline constexpr std::string_view kBackendUnavailableText = "推理后端不可用";
inline constexpr std::string_view kDeadlinePassedText =
    "推理超时（引擎可能无响应）：请稍后重试；若持续，可在设置里重启引擎";
inline constexpr std::string_view kWorkerUnavailableText = "推理线程不可用";

// {"error":{"code"?,"message","type"}}; type "invalid_request_error" for 4xx.
nlohmann::json openai_error_body(int status, std::string_view message, std::optional<std::string_view> code);
void openai_error_response_with_code(httplib::Response& res, int status, std::string_view message,
                                     std::optional<std::string_view> code);
void openai_error_response(httplib::Response& res, int status, std::string_view message);

// How long a client that met a spent memory budget is asked to wait.
inline constexpr std::chrono::seconds kBusyRetryAfter{10};
void set_busy_retry_after(httplib::Response& res);
// An OpenAI-style 503 with the Retry-After hint.
void busy_response(httplib::Response& res, std::string_view message);
// The answer to a job the worker's queue did not take: a full queue is busy
// (503 with the hint), a gone worker is not.
void queue_refusal_response(httplib::Response& res, int status, std::string_view message);
// The answer to a picture that could not be taken: 400, or the busy 503
// when the decode budget stayed spent.
void image_error_response(httplib::Response& res, std::string_view error);

// {"error": message}
void flat_error_response(httplib::Response& res, int status, std::string_view message);
void worker_unavailable_response(httplib::Response& res);

void json_response(httplib::Response& res, int status, const nlohmann::json& body);
// The same with the members in the order `body` holds them.
void ordered_json_response(httplib::Response& res, int status, const nlohmann::ordered_json& body);

// Logs every answered request under ardvex::request (method, path, status,
// latency_ms), except the polled /health, /admin/status and /admin/sched.
void log_request(const httplib::Request& req, const httplib::Response& res);
bool is_quiet_path(std::string_view path);
void install_request_log(httplib::Server& server);

}  // namespace ardvex::http
