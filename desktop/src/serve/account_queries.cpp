#include "serve/account_queries.hpp"

#include "common/text_helpers.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/cli_runners.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::string_view kBuiltInWebAppUrl = ARDVEX_DEFAULT_WEBAPP_URL;
constexpr std::string_view kBuiltInCloudUrl = ARDVEX_DEFAULT_CLOUD_URL;
constexpr const char* kWebAppUrlEnv = "ARDVEX_WEBAPP_URL";

// A checked query: the runner's message, or the JSON reader's description.
AccountResult<nlohmann::json> checked_reply(const std::vector<std::string>& args,
                                            CliTimeLimit limit = CliRunKind::Query) {
  const auto out = run_cli_checked(args, limit);
  if (!out) return fail(AccountCallErrc::Failed, out.error().context);
  auto reply = parse_cli_reply(*out);
  if (!reply) return fail(AccountCallErrc::Failed, cli_unexpected_reply_text(args.front(), reply.error().context));
  return std::move(*reply);
}

std::string_view host_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of("/:?#"));
}

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::string configured_web_app_url() {
  if (const auto env = platform::env_value(kWebAppUrlEnv)) {
    std::string url = without_trailing_slashes(trim_unicode_ws(*env));
    if (!url.empty()) return url;
  }
  if (const auto config = load_config()) {
    if (auto beside = web_app_url_beside_cloud(config->cloud_url, host_of(kBuiltInCloudUrl),
                                               host_of(kBuiltInWebAppUrl))) {
      return std::move(*beside);
    }
  }
  return std::string(kBuiltInWebAppUrl);
}

}  // namespace

std::optional<std::string> web_app_url_beside_cloud(std::string_view cloud_url, std::string_view api_host,
                                                    std::string_view web_host) {
  if (api_host.empty() || cloud_url.find(api_host) == std::string_view::npos) return std::nullopt;
  return without_trailing_slashes(replace_all(std::string(cloud_url), api_host, web_host));
}

AccountResult<std::vector<FinetuneRecipeView>> query_finetune_recipes_json() {
  const auto reply = checked_reply({"--json", "finetune", "recipes"});
  if (!reply) return std::unexpected(reply.error());
  return read_record_list(*reply, "recipes", read_finetune_recipe);
}

AccountResult<std::vector<OwnModelView>> query_finetuned_models_json() {
  const auto reply = checked_reply({"--json", "finetune", "models"});
  if (!reply) return std::unexpected(reply.error());
  return read_record_list(*reply, "models", read_finetuned_model);
}

AccountResult<FinetuneValidationView> validate_finetune_data_json(const std::string& recipe_id,
                                                                  const std::string& data_path) {
  const auto reply = checked_reply({"--json", "finetune", "validate", "--", recipe_id, data_path}, CliRunKind::Upload);
  if (!reply) return std::unexpected(reply.error());
  return FinetuneValidationView{read_text_list(*reply, "errors"), read_text_list(*reply, "warnings"),
                                read_count(*reply, "count").value_or(0),
                                read_count(*reply, "estimatedMc").value_or(0),
                                read_flag(*reply, "ok").value_or(false)};
}

AccountResult<FinetuneJobStatusView> query_finetune_status_json(const std::string& job_id) {
  const auto reply = checked_reply({"--json", "finetune", "status", "--", job_id});
  if (!reply) return std::unexpected(reply.error());
  return FinetuneJobStatusView{read_text(*reply, "id").value_or(""), read_text(*reply, "status").value_or(""),
                               read_text(*reply, "error"), read_text(*reply, "phase")};
}

AccountResult<std::string> create_finetune_job_cli(const std::string& recipe_id, const std::string& data_path,
                                                   const std::string& request_id,
                                                   std::uint64_t confirmed_mc) {
  // The cap goes along even at 0, so the charge is always the amount the
  // user was shown, never the program's own rule for an unconfirmed one.
  std::vector<std::string> args{"finetune", "create", "--request-id=" + request_id, "-y",
                                "--confirmed-mc=" + std::to_string(confirmed_mc), "--", recipe_id, data_path};
  auto out = run_cli_checked(args, CliRunKind::Upload);
  if (!out) return fail(AccountCallErrc::Failed, out.error().context);
  return std::move(*out);
}

std::string web_app_base_url() {
  std::string url = configured_web_app_url();
  if (!is_acceptable_cloud_url(url)) return std::string(kBuiltInWebAppUrl);
  return url;
}

std::string build_subscription_handoff_url() {
  const std::string base = web_app_base_url();
  const auto token = run_cli_checked({"auth", "handoff-token"});
  if (token && !token->empty()) return base + "/handoff?next=/subscription#token=" + *token;
  return base + "/subscription";
}

std::string engine_authorization_value() {
  const auto config = load_config();
  return "Bearer " + (config ? resolve_server_api_key(*config) : std::string(fallback_api_key()));
}

EngineHttpError engine_http_error(std::uint16_t status, std::string_view body) {
  if (status == 401) return {"unauthorized", UiNotice::of("serve.err.unauthorized")};
  EngineHttpError error;
  if (const auto reply = parse_cli_reply(body)) {
    if (const auto* inner = find_field(*reply, "error")) {
      error.code = read_text(*inner, "code");
      if (auto message = read_text(*inner, "message"); message && !message->empty()) {
        error.message = UiNotice::verbatim(std::move(*message));
        return error;
      }
    }
  }
  error.message = UiNotice{"serve.err.status", {{"code", std::to_string(status)}}, {}, {}};
  return error;
}

}  // namespace ardvex::desktop
