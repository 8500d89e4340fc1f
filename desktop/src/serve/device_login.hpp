// The device-code sign-in child (`auth login --device --json`) and its
// output: one JSON line per stage, turned into sign-in events. A child that
// ends without saying how is reported from its error log (login.log in the
// logs folder), which every sign-in starts empty.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "ardvex/common/child_process.hpp"

namespace ardvex::desktop {

struct DeviceLoginPending {
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  bool operator==(const DeviceLoginPending&) const = default;
};
struct DeviceLoginDone {
  bool operator==(const DeviceLoginDone&) const = default;
};
struct DeviceLoginError {
  std::string message;
  bool operator==(const DeviceLoginError&) const = default;
};
using DeviceLoginEvent = std::variant<DeviceLoginPending, DeviceLoginDone, DeviceLoginError>;

// The message of an "error" stage without one (the same in both languages).
inline constexpr std::string_view kLoginFailedText = "登录失败";
// The longest crash reason shown, in characters.
inline constexpr std::size_t kLoginReasonLimit = 200;

// "<data root>/logs/login.log".
std::filesystem::path device_login_log_path();

// The event of one output line; nothing for a blank, invalid or unknown one.
std::optional<DeviceLoginEvent> parse_device_login_line(std::string_view line);

// How the program starts the line of a failure it reports itself.
inline constexpr std::string_view kProgramErrorPrefix = "Error:";

// The reason of a failed sign-in as the user reads it: the UI language's
// text for the failures the desktop knows (the cloud out of reach, the
// sign-in refused, timed out or expired), else the program's own words.
std::string device_login_reason_text(std::string_view reason);

// The message for a child that ended without a verdict, from its log text:
// the program's own "Error: <reason>" line as the sign-in error with that
// reason; else a crash report or the last non-blank line, cut to 200
// characters and set into `login.device.crashed`; `login.device.interrupted`
// without one.
std::string device_login_failure_from_log(std::string_view log_text);
// `login.device.crashed` with a start error as its reason.
std::string device_login_crash_message(const std::error_code& error);

// Starts the child: output piped, standard error to login.log, tied to our
// life through the parent-pid variable.
std::expected<platform::ChildProcess, std::error_code> spawn_device_login_cli();

// Reads `output` to its end, handing each event to `send`; when no verdict
// came, sends the failure made from login.log. Closes the descriptor.
void read_device_login_output(platform::UniqueFd output, const std::filesystem::path& log_path,
                              const std::function<void(DeviceLoginEvent)>& send);

}  // namespace ardvex::desktop
