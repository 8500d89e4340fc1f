// The `auth` commands: e-mail code and device-code sign-in, sign-out,
// account status and the hand-off token. They read and write the given
// streams only; the device sign-in takes its clock and its browser opener
// as parameters so that its waiting and its hand-over can be observed.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "ardvex/cloud/account.hpp"
#include "ardvex/cloud/device_login.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::auth_cmd {

struct AuthStreams {
  std::istream* in;
  std::ostream* out;
  std::ostream* err;
};

inline constexpr std::string_view kEmailPrompt = "邮箱: ";
inline constexpr std::string_view kCodePrompt = "验证码: ";
inline constexpr std::string_view kEmailMalformed = "邮箱格式不对";
inline constexpr std::string_view kNotSignedInForHandoff = "未登录——先 `ardvex auth login`";

// The typed line trimmed of white space; the end of input gives an empty line.
CommandResult<std::string> prompt_line(std::string_view prompt, const AuthStreams& io);

CommandResult<> run_email_code_login(const AuthStreams& io, const cloud::CompletionSteps& steps = {});

struct DeviceLoginEnv {
  cloud::PollClock* clock;
  // Shows the sign-in page to a person at a terminal; the desktop opens it
  // itself from the pending line, so it is not called with `--json`.
  std::function<void(const std::string&)> open_browser;
  cloud::CompletionSteps steps;
};
CommandResult<> run_device_code_login(bool json, const AuthStreams& io, const DeviceLoginEnv& env);

CommandResult<> run_logout(const AuthStreams& io);
CommandResult<> print_auth_status(bool json, const AuthStreams& io);
CommandResult<> print_handoff_token(const AuthStreams& io);

}  // namespace ardvex::cli::auth_cmd
