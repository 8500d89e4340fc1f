#include "serve/http/error.hpp"

#include <chrono>
#include <string>

#include "ardvex/common/logging.hpp"
#include "serve/http/request_image.hpp"

namespace ardvex::http {

nlohmann::json openai_error_body(int status, std::string_view message, std::optional<std::string_view> code) {
  nlohmann::json err = nlohmann::json::object();
  if (code) err["code"] = std::string(*code);
  err["message"] = std::string(message);
  err["type"] = status >= 400 && status <= 499 ? "invalid_request_error" : "server_error";
  return {{"error", err}};
}

void openai_error_response_with_code(httplib::Response& res, int status, std::string_view message,
                                     std::optional<std::string_view> code) {
  json_response(res, status, openai_error_body(status, message, code));
}

void openai_error_response(httplib::Response& res, int status, std::string_view message) {
  openai_error_response_with_code(res, status, message, std::nullopt);
}

void set_busy_retry_after(httplib::Response& res) {
  res.set_header("Retry-After", std::to_string(kBusyRetryAfter.count()));
}

void busy_response(httplib::Response& res, std::string_view message) {
  openai_error_response(res, 503, message);
  set_busy_retry_after(res);
}

void queue_refusal_response(httplib::Response& res, int status, std::string_view message) {
  if (status == 503) return busy_response(res, message);
  openai_error_response(res, status, message);
}

void image_error_response(httplib::Response& res, std::string_view error) {
  if (image_error_status(error) == 503) return busy_response(res, error);
  openai_error_response(res, image_error_status(error), error);
}

void flat_error_response(httplib::Response& res, int status, std::string_view message) {
  json_response(res, status, {{"error", std::string(message)}});
}

void worker_unavailable_response(httplib::Response& res) {
  flat_error_response(res, 503, kWorkerUnavailableText);
}

namespace {

template <class Json>
void json_body_response(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

}  // namespace

void json_response(httplib::Response& res, int status, const nlohmann::json& body) {
  json_body_response(res, status, body);
}

void ordered_json_response(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  json_body_response(res, status, body);
}

bool is_quiet_path(std::string_view path) {
  return path == "/health" || path == "/admin/status" || path == "/admin/sched";
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
  const std::string path = req.path.empty() ? std::string("/") : req.path.substr(0, req.path.find('?'));
  if (is_quiet_path(path)) return;
  uint64_t latency_ms = 0;
  if (req.start_time_ != (std::chrono::steady_clock::time_point::min)()) {
    const auto elapsed = std::chrono::steady_clock::now() - req.start_time_;
    latency_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
  log::info("ardvex::request", "请求",
            {{"method", req.method},
             {"path", path},
             {"status", std::to_string(res.status)},
             {"latency_ms", std::to_string(latency_ms)}});
}

void install_request_log(httplib::Server& server) {
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) { log_request(req, res); });
}

}  // namespace ardvex::http
