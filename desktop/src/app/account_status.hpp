// The signed-in account as the command-line program reports it
// (`auth status --json`). The desktop never asks the cloud itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class Frame;

struct AccountStatus {
  bool logged_in = false;
  std::optional<AccountInfo> account;  // present only when logged in
};

// From the report's JSON text: signed out unless "logged_in" is the boolean
// true; the plan only when it is a string, the hours only when a number.
AccountStatus parse_account_status(std::string_view json_text);
// Runs `auth status --json`; a failed run counts as signed out.
AccountStatus query_account_status(const std::filesystem::path& cli_program);

// Starts a refresh; the refresh that finishes last decides what is shown.
void spawn_refresh_account_status(Frame& frame);

}  // namespace ardvex::desktop
