#include "commands/auth_cmd/auth_route.hpp"

#include <iostream>

#include "ardvex/common/browser.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/catalog_refresh.hpp"
#include "commands/auth_cmd/auth_cmd.hpp"

namespace ardvex::cli {

CommandResult<> run_auth_command(const Cli& cli) {
  const auth_cmd::AuthStreams io{&std::cin, &std::cout, &std::cerr};
  const CliCommand& c = cli.command;
  const std::string_view sub = c.path.size() > 1 ? std::string_view(c.path[1]) : std::string_view();
  // A new account may see models the built-in catalog lacks.
  const cloud::CompletionSteps steps{[] { models::refresh_curated_catalog(); }};
  if (sub == "login" && c.flag("device")) {
    cloud::SteadyPollClock clock;
    auth_cmd::DeviceLoginEnv env;
    env.clock = &clock;
    env.steps = steps;
    env.open_browser = [](const std::string& url) {
      if (auto failed = platform::open_in_browser(url))
        ardvex::log::debug("ardvex::auth", "未能打开浏览器: " + *failed);
    };
    return auth_cmd::run_device_code_login(cli.json, io, env);
  }
  if (sub == "login") return auth_cmd::run_email_code_login(io, steps);
  if (sub == "logout") return auth_cmd::run_logout(io);
  if (sub == "status") return auth_cmd::print_auth_status(cli.json, io);
  return auth_cmd::print_handoff_token(io);
}

}  // namespace ardvex::cli
