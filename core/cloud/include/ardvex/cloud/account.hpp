// The account requests of the cloud service and the sign-in completion.
// The completion turns a short-lived sign-in token into this device's API
// key, stores it as `auth.json` in the account's own profile and makes that
// profile active. Invariant: a failed completion leaves no revoked key
// behind in `auth.json` and never loses the sign-in that was there: when the
// profile cannot be made active, the previous file is put back (or the new
// one removed) before the new key is revoked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/cloud/cloud_error.hpp"
#include "ardvex/records/cloud_records.hpp"

namespace ardvex::cloud {

inline constexpr std::string_view kInvalidAccountEmail = "云端未返回有效邮箱，登录中止";

// POST /auth/api-key/delete with the key as `x-api-key`; the body is not read.
CloudResult<void> revoke_api_key(std::string_view base, std::string_view api_key, std::string_view key_id);

// E-mail code sign-in: asks for a code, then trades a code for a sign-in
// token. A refused code is a Request error with the answer's status.
CloudResult<void> send_email_code(std::string_view base, std::string_view email);
CloudResult<std::string> sign_in_with_email_code(std::string_view base, std::string_view email,
                                                 std::string_view code);

struct CompletionSteps {
  // Runs once the new sign-in is stored and active; its outcome is ignored.
  std::function<void()> after_sign_in;
};

// The account's e-mail, or the failure of the step that stopped it. Without
// an e-mail the service's account answer gives it.
CloudResult<std::string> finish_cloud_login(std::string_view base, std::string_view sign_in_token,
                                            const std::optional<std::string>& email,
                                            const CompletionSteps& steps = {});

// GET /v1/account with the API key: the subscription part of the answer, or
// nothing when the service cannot be read (no answer, an error status, a
// body that is not JSON).
std::optional<records::AccountReply> fetch_account_reply(std::string_view base, std::string_view api_key);

// POST /auth/one-time-token/generate: a short-lived token for the web pages.
CloudResult<std::string> generate_one_time_token(std::string_view base, std::string_view api_key);

}  // namespace ardvex::cloud
