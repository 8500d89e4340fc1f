// One blocking request to the cloud service and the reading of its answer.
// Every request follows the same conventions: a time limit over the whole
// exchange, JSON bodies compact with members in name order, an optional
// `Origin` equal to the base address, one credential header, no cookies,
// no User-Agent of our own, no redirect followed. A status of 400 or above
// and a missing answer are failures, which map_cloud_http_error turns into
// the status and the text shown to the user. The account and the
// fine-tuning commands both speak to the service through this layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/cloud/cloud_error.hpp"

namespace ardvex::cloud {

enum class Credential {
  None,
  Bearer,  // `Authorization: Bearer` with a sign-in token
  ApiKey,  // `x-api-key` with the device's API key
};

struct CloudCall {
  std::string path;                    // starts with '/'
  std::optional<nlohmann::json> body;  // set: POST with this JSON body; else GET
  bool empty_post = false;             // a POST without a body (when `body` is not set)
  Credential credential = Credential::None;
  std::string secret;  // the token or key the credential header carries
  bool origin = false;
  std::chrono::seconds time_limit{20};
};

// An answer below 400.
struct CloudAnswer {
  long status = 0;
  std::string body;
};

// No answer (status 0, with the transport's text), or an answer of 400 or
// above with its body.
struct CloudFailure {
  std::uint16_t status = 0;
  std::string transport_error;
  std::string body;
};

using CallResult = std::expected<CloudAnswer, CloudFailure>;

CallResult call_cloud(std::string_view base, const CloudCall& call);

struct MappedCloudError {
  std::uint16_t status = 0;
  std::string text;
};
// No answer: "连不上云端，请检查网络后重试"; else the answer's error.message,
// or "登录服务返回异常，请稍后重试" when the body has none.
MappedCloudError map_cloud_http_error(const CloudFailure& failure);
// The mapped failure as an error of kind Request.
CloudError request_error(const CloudFailure& failure);

// The body as JSON; nothing when it is not JSON.
std::optional<nlohmann::json> parse_answer_json(std::string_view body);
// The answer's JSON, or "登录服务返回异常，请稍后重试".
CloudResult<nlohmann::json> answer_json_or_login_error(const CloudAnswer& answer);
// The member's text when `object` holds it as a string, else
// "登录服务返回异常，请稍后重试".
CloudResult<std::string> json_str_field_or_login_error(const nlohmann::json& object, std::string_view name);

}  // namespace ardvex::cloud
