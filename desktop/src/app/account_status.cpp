#include "app/account_status.hpp"

#include <nlohmann/json.hpp>

#include "app/background.hpp"
#include "serve/cli_runners.hpp"

namespace ardvex::desktop {

std::optional<AccountStatus> parse_account_status(std::string_view json_text) {
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto logged_in = doc.find("logged_in");
  if (logged_in == doc.end() || !logged_in->is_boolean() || !logged_in->get<bool>()) return AccountStatus{};
  AccountInfo info;
  if (auto it = doc.find("email"); it != doc.end() && it->is_string()) info.email = it->get<std::string>();
  if (auto it = doc.find("plan"); it != doc.end() && it->is_string()) info.plan = it->get<std::string>();
  if (auto it = doc.find("available"); it != doc.end() && it->is_number()) info.available = it->get<double>();
  return AccountStatus{true, std::move(info)};
}

Result<AccountStatus, CliErrc> query_account_status(const std::filesystem::path& cli_program) {
  const auto output = run_cli_capture_json(cli_program, {"auth", "status", "--json"});
  if (!output) return fail(output.error().kind, cli_capture_failure_text(cli_program, output.error().kind));
  auto status = parse_account_status(*output);
  if (!status) return fail(CliErrc::Failed, cli_unexpected_reply_text("auth status", "no JSON report"));
  return *status;
}

void spawn_refresh_account_status(Frame& frame) {
  const uint64_t generation = ++frame.state().account_generation;
  run_in_background(
      frame.owner(), [program = frame.host().cli_program] { return query_account_status(program); },
      [generation](Frame& f, Result<AccountStatus, CliErrc> status) {
        apply_if_current(f, &Desktop::account_generation, generation, [&status](Frame& g) {
          Desktop& d = g.state();
          if (!status) {
            if (status.error().kind == CliErrc::Cancelled || d.account_error == status.error().context)
              return;
            d.account_error = std::move(status.error().context);
            g.rerender();
            return;
          }
          if (d.account_error) {
            d.account_error.reset();
            g.rerender();
          }
          if (d.account_status_known && d.logged_in == status->logged_in && d.account == status->account)
            return;
          d.account_status_known = true;
          d.logged_in = status->logged_in;
          d.account = std::move(status->account);
          g.rerender();
        });
      });
}

}  // namespace ardvex::desktop
