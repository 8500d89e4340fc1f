#include "app/account_status.hpp"

#include <nlohmann/json.hpp>

#include "app/background.hpp"
#include "serve/cli_program.hpp"

namespace ardvex::desktop {

AccountStatus parse_account_status(std::string_view json_text) {
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  const auto logged_in = doc.find("logged_in");
  if (logged_in == doc.end() || !logged_in->is_boolean() || !logged_in->get<bool>()) return {};
  AccountInfo info;
  if (auto it = doc.find("email"); it != doc.end() && it->is_string()) info.email = it->get<std::string>();
  if (auto it = doc.find("plan"); it != doc.end() && it->is_string()) info.plan = it->get<std::string>();
  if (auto it = doc.find("available"); it != doc.end() && it->is_number()) info.available = it->get<double>();
  return {true, std::move(info)};
}

AccountStatus query_account_status(const std::filesystem::path& cli_program) {
  const auto output = run_cli_capture_json(cli_program, {"auth", "status", "--json"});
  if (!output) return {};
  return parse_account_status(*output);
}

void spawn_refresh_account_status(Frame& frame) {
  run_in_background(
      frame.owner(), [program = frame.host().cli_program] { return query_account_status(program); },
      [](Frame& f, AccountStatus status) {
        Desktop& d = f.state();
        if (d.logged_in == status.logged_in && d.account == status.account) return;
        d.logged_in = status.logged_in;
        d.account = std::move(status.account);
        f.rerender();
      });
}

}  // namespace ardvex::desktop
