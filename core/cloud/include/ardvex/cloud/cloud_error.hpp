// Failures of the cloud account client. A failure carries the text shown to
// the user, the HTTP status of the answer that caused it (0 when there was
// none) and, for local file problems, the system error as its cause.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::cloud {

enum class CloudErrc {
  Address,   // the base address was refused
  Config,    // the configuration could not be read
  Request,   // the service did not answer, or answered 400 or above
  Answer,    // an answer that is not what the request expects
  Login,     // a sign-in refused or abandoned (wrong e-mail, expiry, denial)
  Profile,   // the account profile could not be created or made active
  Io,        // a local file could not be written or removed
  Registry,  // the fine-tuned model registry refused a change or is busy
};

struct CloudError {
  CloudErrc kind = CloudErrc::Answer;
  std::string message;
  std::uint16_t status = 0;
  std::optional<std::string> cause;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

[[nodiscard]] inline std::unexpected<CloudError> cloud_fail(CloudErrc kind, std::string message,
                                                            std::optional<std::string> cause = std::nullopt) {
  return std::unexpected(CloudError{kind, std::move(message), 0, std::move(cause)});
}

inline constexpr std::string_view kLoginServiceAbnormal = "登录服务返回异常，请稍后重试";
inline constexpr std::string_view kCannotReachCloud = "连不上云端，请检查网络后重试";

}  // namespace ardvex::cloud
