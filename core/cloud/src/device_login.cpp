#include "ardvex/cloud/device_login.hpp"

#include <algorithm>
#include <thread>

#include "ardvex/cloud/cloud_request.hpp"
#include "ardvex/common/env_duration.hpp"
#include "ardvex/common/logging.hpp"

namespace ardvex::cloud {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxExpiresIn = 600;
constexpr std::uint64_t kDefaultInterval = 5;
constexpr std::uint64_t kMinInterval = 3;
constexpr std::uint64_t kSlowDownStep = 5;
constexpr std::uint64_t kMaxInterval = 60;

std::optional<std::uint64_t> unsigned_member(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

enum class PollOutcome { Token, Pending, SlowDown };

struct Poll {
  PollOutcome outcome = PollOutcome::Pending;
  std::string token;
};

CloudResult<Poll> poll_once(std::string_view base, const std::string& device_code) {
  auto answer = call_cloud(base, {.path = "/auth/device/token",
                                  .body = json{{"client_id", std::string(kDeviceClientId)},
                                               {"device_code", device_code},
                                               {"grant_type", std::string(kDeviceGrantType)}},
                                  .origin = true});
  if (answer) {
    auto body = answer_json_or_login_error(*answer);
    if (!body) return std::unexpected(std::move(body.error()));
    auto token = json_str_field_or_login_error(*body, "access_token");
    if (!token) return std::unexpected(std::move(token.error()));
    return Poll{PollOutcome::Token, std::move(*token)};
  }
  const CloudFailure& failure = answer.error();
  if (failure.status < 400 || failure.status > 499) return std::unexpected(request_error(failure));
  // Refusals are told apart by the words of the grant, in this order, so a
  // body that also mentions a later word still counts as the earlier one.
  const std::string& text = failure.body;
  if (text.find("authorization_pending") != std::string::npos) return Poll{PollOutcome::Pending, {}};
  if (text.find("slow_down") != std::string::npos) return Poll{PollOutcome::SlowDown, {}};
  if (text.find("expired_token") != std::string::npos) {
    return cloud_fail(CloudErrc::Login, std::string(kDeviceCodeExpired));
  }
  if (text.find("access_denied") != std::string::npos) {
    return cloud_fail(CloudErrc::Login, std::string(kDeviceLoginDenied));
  }
  log::debug("ardvex::auth", "设备码授权失败: " + text);
  return cloud_fail(CloudErrc::Login, std::string(kDeviceLoginFailed));
}

}  // namespace

SteadyPollClock::SteadyPollClock()
    : origin_(std::chrono::steady_clock::now()),
      second_(platform::env_scaled(kDeviceLoginTimeScaleEnv, std::chrono::seconds(1))) {}

std::chrono::steady_clock::time_point SteadyPollClock::now() {
  const auto real = std::chrono::steady_clock::now() - origin_;
  return origin_ + real * 1000 / second_.count();
}

void SteadyPollClock::sleep(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration.count() * second_);
}

CloudResult<DeviceCode> request_device_code(std::string_view base) {
  auto answer = call_cloud(base, {.path = "/auth/device/code",
                                  .body = json{{"client_id", std::string(kDeviceClientId)}},
                                  .origin = true});
  if (!answer) return std::unexpected(request_error(answer.error()));
  auto body = answer_json_or_login_error(*answer);
  if (!body) return std::unexpected(std::move(body.error()));
  DeviceCode code;
  for (auto [name, field] :
       {std::pair{"device_code", &code.device_code}, std::pair{"user_code", &code.user_code},
        std::pair{"verification_uri", &code.verification_uri}}) {
    auto value = json_str_field_or_login_error(*body, name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  code.verification_uri_complete = code.verification_uri;
  if (const auto it = body->find("verification_uri_complete");
      it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    code.verification_uri_complete = it->get<std::string>();
  }
  code.expires_in = std::min(unsigned_member(*body, "expires_in").value_or(kMaxExpiresIn), kMaxExpiresIn);
  code.interval = std::max(unsigned_member(*body, "interval").value_or(kDefaultInterval), kMinInterval);
  return code;
}

CloudResult<std::string> wait_for_device_token(std::string_view base, const DeviceCode& code,
                                               PollClock& clock) {
  std::uint64_t interval = code.interval;
  const auto deadline = clock.now() + std::chrono::seconds(code.expires_in);
  for (;;) {
    clock.sleep(std::chrono::seconds(interval));
    if (clock.now() >= deadline) return cloud_fail(CloudErrc::Login, std::string(kDeviceLoginTimedOut));
    auto poll = poll_once(base, code.device_code);
    if (!poll) return std::unexpected(std::move(poll.error()));
    switch (poll->outcome) {
      case PollOutcome::Token:
        return std::move(poll->token);
      case PollOutcome::SlowDown:
        interval = std::min(interval + kSlowDownStep, kMaxInterval);
        break;
      case PollOutcome::Pending:
        break;
    }
  }
}

}  // namespace ardvex::cloud
