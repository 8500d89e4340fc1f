// The signed-in account as the command-line program reports it
// (`auth status --json`). The desktop never asks the cloud itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/desktop.hpp"
#include "serve/cli_program.hpp"

namespace ardvex::desktop {

class Frame;

struct AccountStatus {
  bool logged_in = false;
  std::optional<AccountInfo> account;  // present only when logged in
};

// From the report's JSON text: signed out unless "logged_in" is the boolean
// true; the plan only when it is a string, the hours only when a number.
// Text that is no JSON object is no report at all: nothing.
std::optional<AccountStatus> parse_account_status(std::string_view json_text);

// Runs `auth status --json`. A run that fails, hangs or answers with no
// report is an error, not "signed out": only the program says who is in.
// The error's context is the text the user reads, in the UI language.
Result<AccountStatus, CliErrc> query_account_status(const std::filesystem::path& cli_program);

// Starts a refresh under a new account generation: only the latest
// refresh's answer is applied; a failed one keeps what is known and sets
// `account_error`, which the account page shows with a retry.
void spawn_refresh_account_status(Frame& frame);

}  // namespace ardvex::desktop
