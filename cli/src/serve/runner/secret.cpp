#include "serve/runner/secret.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ardvex/common/env_take.hpp"
#include "ardvex/common/random_id.hpp"
#include "serve/http/frame.hpp"

namespace ardvex::serve {
namespace {

bool is_header_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

std::string generate_runner_secret() {
  return generate_random_hex_id();
}

ServeResult<std::string> take_runner_secret() {
  auto secret = platform::take_env_value(kRunnerSecretEnv);
  if (!secret || !is_header_token(*secret)) return serve_fail(std::string(kRunnerSecretMissingText));
  return std::move(*secret);
}

bool runner_secret_accepted(const httplib::Request& req, std::string_view secret) {
  const std::string name(kRunnerSecretHeader);
  if (!req.has_header(name)) return false;
  return constant_time_equal(req.get_header_value(name), secret);
}

void runner_secret_refused_response(httplib::Response& res) {
  res.status = 403;
  res.set_content(nlohmann::json{{"error", std::string(kRunnerSecretRefusedText)}}.dump(),
                  "application/json");
}

}  // namespace ardvex::serve
