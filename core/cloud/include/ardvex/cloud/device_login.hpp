// Device-code sign-in (OAuth 2.0 device authorization grant): the service
// hands out a device code and a user code, the user approves the user code
// in a browser, and the device polls until it gets a sign-in token. The
// clock is a parameter so that the waiting rules (at least 3 s between
// polls, +5 s per slow_down up to 60 s, a local deadline of at most 600 s)
// can be followed without waiting for real.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ardvex/cloud/cloud_error.hpp"

namespace ardvex::cloud {

inline constexpr std::string_view kDeviceClientId = "ardvex-cli";
inline constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view kDeviceLoginTimedOut = "授权超时，请重新登录";
inline constexpr std::string_view kDeviceCodeExpired = "授权码已过期，请重新登录";
inline constexpr std::string_view kDeviceLoginDenied = "授权被拒绝";
inline constexpr std::string_view kDeviceLoginFailed = "登录失败，请重试";

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;  // verification_uri when the service gave none
  std::uint64_t expires_in = 600;         // seconds, at most 600
  std::uint64_t interval = 5;             // seconds, at least 3
};

// POST /auth/device/code.
CloudResult<DeviceCode> request_device_code(std::string_view base);

// Time as the polling loop sees it.
class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::seconds duration) = 0;
};

// The real monotonic clock. Its second lasts ARDVEX_DEVICE_LOGIN_TIME_SCALE
// real seconds (a positive factor, 1 when unset), so that the wait between
// polls and the code's expiry shrink together.
inline constexpr const char* kDeviceLoginTimeScaleEnv = "ARDVEX_DEVICE_LOGIN_TIME_SCALE";
class SteadyPollClock final : public PollClock {
 public:
  SteadyPollClock();
  std::chrono::steady_clock::time_point now() override;
  void sleep(std::chrono::seconds duration) override;

 private:
  std::chrono::steady_clock::time_point origin_;
  std::chrono::milliseconds second_;
};

// Polls /auth/device/token until the service hands out the sign-in token,
// refuses, the code expires or the local deadline passes.
CloudResult<std::string> wait_for_device_token(std::string_view base, const DeviceCode& code,
                                               PollClock& clock);

}  // namespace ardvex::cloud
