#include "ardvex/cloud/account.hpp"

#include <algorithm>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/base_url.hpp"
#include "ardvex/cloud/cloud_request.hpp"
#include "ardvex/cloud/identity.hpp"
#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"

namespace ardvex::cloud {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kAccountLimit{15};

// The value at a path of object members, like a JSON pointer; nothing when
// a step is missing or not an object.
const json* member_at(const json& root, std::initializer_list<std::string_view> path) {
  const json* at = &root;
  for (std::string_view name : path) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

struct CreatedKey {
  std::string key;
  std::string id;
};

CloudResult<std::string> account_email(std::string_view base, std::string_view sign_in_token) {
  auto answer = call_cloud(
      base, {.path = "/v1/account", .credential = Credential::Bearer, .secret = std::string(sign_in_token)});
  if (!answer) return std::unexpected(request_error(answer.error()));
  auto body = answer_json_or_login_error(*answer);
  if (!body) return std::unexpected(std::move(body.error()));
  const json* email = member_at(*body, {"user", "email"});
  return email && email->is_string() ? email->get<std::string>() : std::string();
}

CloudResult<CreatedKey> create_api_key(std::string_view base, std::string_view sign_in_token) {
  const std::string device = resolve_device_name();
  auto answer = call_cloud(base, {.path = "/auth/api-key/create",
                                  .body = json{{"metadata", {{"device", device}}}, {"name", device}},
                                  .credential = Credential::Bearer,
                                  .secret = std::string(sign_in_token),
                                  .origin = true});
  if (!answer) return std::unexpected(request_error(answer.error()));
  auto body = answer_json_or_login_error(*answer);
  if (!body) return std::unexpected(std::move(body.error()));
  auto key = json_str_field_or_login_error(*body, "key");
  if (!key) return std::unexpected(std::move(key.error()));
  auto id = json_str_field_or_login_error(*body, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return CreatedKey{std::move(*key), std::move(*id)};
}

// What `auth.json` held before this sign-in, so a failed one can put it back.
struct PreviousAuth {
  std::optional<std::string> bytes;
  std::optional<std::string> key_id;
};

PreviousAuth read_previous_auth(const std::filesystem::path& dir) {
  PreviousAuth previous;
  if (auto bytes = platform::read_whole_file(auth_file_in(dir))) previous.bytes = std::move(*bytes);
  if (auto auth = read_auth_in(dir)) previous.key_id = auth->key_id;
  return previous;
}

// Leaves `auth.json` as it was before the sign-in wrote it: the old bytes
// again, or no file when there was none. When the old bytes cannot be put
// back, the file goes, so that no key about to be revoked stays in it.
void restore_previous_auth(const std::filesystem::path& dir, const PreviousAuth& previous) {
  const std::filesystem::path path = auth_file_in(dir);
  if (previous.bytes && write_file_atomically(path, *previous.bytes, FileAccess::Private)) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

CloudError profile_failure(const Error<ProfileErrc>& e) {
  return CloudError{CloudErrc::Profile, e.context, 0, std::nullopt};
}

// What the profile active before the sign-in says about where the service
// is and who may reach the engine follows the user into an account profile
// that leaves it at its default: the service address, the serve port, the
// API key and a switched-off endpoint file. Without this a sign-in would open
// the engine to the built-in key at the next restart, or move it elsewhere.
void carry_settings_over(const std::optional<Config>& previous) {
  if (!previous) return;
  const Config defaults = default_config();
  const auto carry = [&](Config& c) {
    if (previous->cloud_url != defaults.cloud_url && c.cloud_url == defaults.cloud_url) {
      c.cloud_url = previous->cloud_url;
    }
    if (previous->serve_port != defaults.serve_port && c.serve_port == defaults.serve_port) {
      c.serve_port = previous->serve_port;
    }
    if (previous->api_key && !c.api_key) c.api_key = previous->api_key;
    if (!previous->allow_local_access) c.allow_local_access = false;
  };
  auto current = load_config();
  if (!current) return;
  Config changed = *current;
  carry(changed);
  if (changed != *current) (void)update_config(carry);
}

}  // namespace

CloudResult<void> revoke_api_key(std::string_view base, std::string_view api_key, std::string_view key_id) {
  auto answer = call_cloud(base, {.path = "/auth/api-key/delete",
                                  .body = json{{"keyId", std::string(key_id)}},
                                  .credential = Credential::ApiKey,
                                  .secret = std::string(api_key),
                                  .origin = true});
  if (!answer) return std::unexpected(request_error(answer.error()));
  return {};
}

CloudResult<void> send_email_code(std::string_view base, std::string_view email) {
  auto answer = call_cloud(base, {.path = "/auth/email-otp/send-verification-otp",
                                  .body = json{{"email", std::string(email)}, {"type", "sign-in"}},
                                  .origin = true});
  if (!answer) return std::unexpected(request_error(answer.error()));
  return {};
}

CloudResult<std::string> sign_in_with_email_code(std::string_view base, std::string_view email,
                                                 std::string_view code) {
  auto answer = call_cloud(base, {.path = "/auth/sign-in/email-otp",
                                  .body = json{{"email", std::string(email)}, {"otp", std::string(code)}},
                                  .origin = true});
  if (!answer) return std::unexpected(request_error(answer.error()));
  auto body = answer_json_or_login_error(*answer);
  if (!body) return std::unexpected(std::move(body.error()));
  return json_str_field_or_login_error(*body, "token");
}

CloudResult<std::string> finish_cloud_login(std::string_view base, std::string_view sign_in_token,
                                            const std::optional<std::string>& given_email,
                                            const CompletionSteps& steps) {
  std::string email;
  if (given_email) {
    email = *given_email;
  } else {
    auto reported = account_email(base, sign_in_token);
    if (!reported) return std::unexpected(std::move(reported.error()));
    email = std::move(*reported);
  }
  if (!is_plausible_email(email)) return cloud_fail(CloudErrc::Login, std::string(kInvalidAccountEmail));

  auto key = create_api_key(base, sign_in_token);
  if (!key) return std::unexpected(std::move(key.error()));
  const auto revoke_new_key = [&] { (void)revoke_api_key(base, key->key, key->id); };

  std::optional<Config> previous_config;
  if (auto config = load_config()) previous_config = std::move(*config);

  const std::string profile = account_profile_name(email);
  const auto existing = list_profiles();
  if (std::find(existing.begin(), existing.end(), profile) == existing.end()) {
    if (auto created = create_profile(profile); !created) {
      revoke_new_key();
      return std::unexpected(profile_failure(created.error()));
    }
  }
  const std::filesystem::path dir = resolve_data_root() / "profiles" / profile;
  const PreviousAuth previous = read_previous_auth(dir);

  if (auto written = write_auth_in(dir, records::Auth{email, key->key, key->id}); !written) {
    revoke_new_key();
    return std::unexpected(std::move(written.error()));
  }
  if (auto switched = switch_active_profile(profile); !switched) {
    restore_previous_auth(dir, previous);
    revoke_new_key();
    return std::unexpected(profile_failure(switched.error()));
  }

  if (previous.key_id && *previous.key_id != key->id) {
    // The base may now come from the account profile's own configuration.
    if (auto now_base = resolve_cloud_base_url()) (void)revoke_api_key(*now_base, key->key, *previous.key_id);
  }
  carry_settings_over(previous_config);
  if (steps.after_sign_in) steps.after_sign_in();
  return email;
}

std::optional<records::AccountReply> fetch_account_reply(std::string_view base, std::string_view api_key) {
  auto answer = call_cloud(base, {.path = "/v1/account",
                                  .credential = Credential::ApiKey,
                                  .secret = std::string(api_key),
                                  .time_limit = kAccountLimit});
  if (!answer) return std::nullopt;
  auto body = parse_answer_json(answer->body);
  if (!body) return std::nullopt;
  records::AccountReply reply;
  reply.expires_at = nullptr;
  if (const json* plan = member_at(*body, {"subscription", "plan"}); plan && plan->is_string()) {
    reply.plan = plan->get<std::string>();
  }
  if (const json* available = member_at(*body, {"subscription", "available"});
      available && available->is_number()) {
    reply.available = available->get<double>();
  }
  if (const json* expires = member_at(*body, {"subscription", "expiresAt"})) reply.expires_at = *expires;
  return reply;
}

CloudResult<std::string> generate_one_time_token(std::string_view base, std::string_view api_key) {
  auto answer = call_cloud(base, {.path = "/auth/one-time-token/generate",
                                  .body = json::object(),
                                  .credential = Credential::ApiKey,
                                  .secret = std::string(api_key),
                                  .time_limit = kAccountLimit});
  if (!answer) return std::unexpected(request_error(answer.error()));
  auto body = answer_json_or_login_error(*answer);
  if (!body) return std::unexpected(std::move(body.error()));
  auto token = json_str_field_or_login_error(*body, "token");
  if (!token) return std::unexpected(std::move(token.error()));
  if (token->empty()) return cloud_fail(CloudErrc::Answer, std::string(kLoginServiceAbnormal));
  return token;
}

}  // namespace ardvex::cloud
