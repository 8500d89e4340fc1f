#include "ardvex/cloud/cloud_request.hpp"

#include <algorithm>

#include "ardvex/common/http_client.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/records/record_io.hpp"

namespace ardvex::cloud {
namespace {

constexpr std::string_view kLogTarget = "ardvex::auth";
// Account answers are small; a larger body is a broken answer.
constexpr std::size_t kAnswerLimit = 16u << 20;

http::AgentSettings agent_settings(std::chrono::seconds limit) {
  http::AgentSettings s;
  s.connect_timeout = limit;
  s.total_timeout = limit;
  s.stall_timeout = std::chrono::milliseconds(0);
  // A redirect would carry the credential to another address.
  s.max_redirects = 0;
  return s;
}

}  // namespace

CallResult call_cloud(std::string_view base, const CloudCall& call) {
  http::Request request;
  request.url = std::string(base) + call.path;
  if (call.origin) request.headers.emplace_back("Origin", std::string(base));
  if (call.credential == Credential::Bearer)
    request.headers.emplace_back("Authorization", "Bearer " + call.secret);
  if (call.credential == Credential::ApiKey) request.headers.emplace_back("x-api-key", call.secret);
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = records::write_record_compact(*call.body);
  } else if (call.empty_post) {
    request.body = std::string();
  }
  http::Session session(agent_settings(call.time_limit));
  auto reply = session.exchange(request, kAnswerLimit);
  if (!reply) return std::unexpected(CloudFailure{0, reply.error().context, {}});
  const long status = reply->head.status;
  if (status >= 400) {
    const auto clamped = static_cast<std::uint16_t>(std::min<long>(status, 65535));
    return std::unexpected(CloudFailure{clamped, {}, std::move(reply->body)});
  }
  return CloudAnswer{status, std::move(reply->body)};
}

MappedCloudError map_cloud_http_error(const CloudFailure& failure) {
  if (failure.status == 0) {
    log::debug(kLogTarget, "连不上云端: " + failure.transport_error);
    return {0, std::string(kCannotReachCloud)};
  }
  log::debug(kLogTarget, "云端返回 HTTP " + std::to_string(failure.status));
  std::string text(kLoginServiceAbnormal);
  if (auto body = parse_answer_json(failure.body); body && body->is_object()) {
    const auto error = body->find("error");
    if (error != body->end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) text = message->get<std::string>();
    }
  }
  return {failure.status, std::move(text)};
}

CloudError request_error(const CloudFailure& failure) {
  MappedCloudError mapped = map_cloud_http_error(failure);
  return CloudError{CloudErrc::Request, std::move(mapped.text), mapped.status, std::nullopt};
}

std::optional<nlohmann::json> parse_answer_json(std::string_view body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

CloudResult<nlohmann::json> answer_json_or_login_error(const CloudAnswer& answer) {
  if (auto parsed = parse_answer_json(answer.body)) return std::move(*parsed);
  return cloud_fail(CloudErrc::Answer, std::string(kLoginServiceAbnormal));
}

CloudResult<std::string> json_str_field_or_login_error(const nlohmann::json& object, std::string_view name) {
  if (object.is_object()) {
    const auto it = object.find(name);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return cloud_fail(CloudErrc::Answer, std::string(kLoginServiceAbnormal));
}

}  // namespace ardvex::cloud
