// Fine-tuning and account calls through `ardvex`, and the addresses and
// header values that every engine or cloud call shares. The sign-in token
// of the hand-off link and the API key are never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"
#include "serve/cli_reply.hpp"
#include "ui/ui_notice.hpp"

namespace ardvex::desktop {

struct FinetuneValidationView {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::uint64_t count = 0;
  std::uint64_t estimated_mc = 0;
  bool ok = false;
};

struct FinetuneJobStatusView {
  std::string id;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::string> phase;
};

enum class AccountCallErrc { Failed };
template <class T>
using AccountResult = Result<T, AccountCallErrc>;

AccountResult<std::vector<FinetuneRecipeView>> query_finetune_recipes_json();
// The tuned models, or why they could not be listed (the list on screen
// stays then).
AccountResult<std::vector<OwnModelView>> query_finetuned_models_json();
AccountResult<FinetuneValidationView> validate_finetune_data_json(const std::string& recipe_id,
                                                                  const std::string& data_path);
AccountResult<FinetuneJobStatusView> query_finetune_status_json(const std::string& job_id);
// The program's output on success; `confirmed_mc` is the charge the user
// confirmed and becomes the job's cap.
AccountResult<std::string> create_finetune_job_cli(const std::string& recipe_id, const std::string& data_path,
                                                   const std::string& request_id, std::uint64_t confirmed_mc);

// The web app's base address, without a trailing "/": `ARDVEX_WEBAPP_URL`,
// else one derived from the configured cloud address, else the built-in
// one. Only https (http to this machine) is used, so a sign-in token put in
// a link never crosses the network in the clear.
std::string web_app_base_url();
// The web app beside a configured cloud address: `cloud_url` with every
// `api_host` replaced by `web_host`, without trailing "/"; nothing when the
// address does not name the API host.
std::optional<std::string> web_app_url_beside_cloud(std::string_view cloud_url, std::string_view api_host,
                                                    std::string_view web_host);
// The subscription page, signed in with a one-time token when one is had.
std::string build_subscription_handoff_url();

// "Bearer " and the key the local engine accepts.
std::string engine_authorization_value();

struct EngineHttpError {
  std::optional<std::string> code;
  // The engine's own message as it gave it, else the desktop's text.
  UiNotice message;
};
// The user's reading of an engine reply whose status is 400 or more.
EngineHttpError engine_http_error(std::uint16_t status, std::string_view body);

}  // namespace ardvex::desktop
