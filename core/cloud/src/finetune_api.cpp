#include "ardvex/cloud/finetune_api.hpp"

#include <chrono>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/base_url.hpp"
#include "ardvex/cloud/cloud_request.hpp"
#include "ardvex/records/record_io.hpp"

namespace ardvex::cloud {
namespace {

using std::chrono::seconds;

template <class T>
CloudResult<T> decode(const CloudAnswer& answer) {
  auto parsed = records::parse_record_text<T>(answer.body);
  if (!parsed) {
    return cloud_fail(CloudErrc::Answer, std::string(records::kFailedToReadJson) + parsed.error().context);
  }
  return std::move(*parsed);
}

// One request with the stored key; the answer decoded as T.
template <class T>
CloudResult<T> finetune_call(std::string path, seconds limit,
                             std::optional<nlohmann::json> body = std::nullopt, bool empty_post = false) {
  auto credentials = finetune_credentials();
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  CloudCall call;
  call.path = std::move(path);
  call.body = std::move(body);
  call.empty_post = empty_post;
  call.credential = Credential::ApiKey;
  call.secret = credentials->api_key;
  call.time_limit = limit;
  auto answer = call_cloud(credentials->base, call);
  if (!answer) return std::unexpected(request_error(answer.error()));
  return decode<T>(*answer);
}

std::string job_path(std::string_view job_id) {
  return "/v1/finetune/" + std::string(job_id);
}

}  // namespace

CloudResult<FinetuneCredentials> finetune_credentials() {
  auto key = load_stored_api_key();
  if (!key) return cloud_fail(CloudErrc::Login, std::string(kFinetuneNotSignedIn));
  auto base = resolve_cloud_base_url();
  if (!base) return std::unexpected(std::move(base.error()));
  return FinetuneCredentials{std::move(*key), std::move(*base)};
}

CloudResult<std::vector<records::Recipe>> fetch_recipes() {
  auto resp = finetune_call<records::RecipesResp>("/v1/finetune/recipes", seconds(15));
  if (!resp) return std::unexpected(std::move(resp.error()));
  return std::move(resp->recipes);
}

CloudResult<std::vector<records::JobView>> fetch_jobs() {
  auto resp = finetune_call<records::JobsResp>("/v1/finetune", seconds(15));
  if (!resp) return std::unexpected(std::move(resp.error()));
  return std::move(resp->jobs);
}

CloudResult<records::JobView> fetch_job(std::string_view job_id) {
  return finetune_call<records::JobView>(job_path(job_id), seconds(15));
}

CloudResult<records::JobView> cancel_job(std::string_view job_id) {
  return finetune_call<records::JobView>(job_path(job_id) + "/cancel", seconds(20), std::nullopt, true);
}

CloudResult<records::DownloadGrant> fetch_download_grant(std::string_view job_id) {
  return finetune_call<records::DownloadGrant>(job_path(job_id) + "/download", seconds(20));
}

nlohmann::json create_job_body(const CreateJobRequest& request) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : request.rows) rows.push_back(row);
  nlohmann::json body = {
      {"requestId", request.request_id},
      {"recipeId", request.recipe_id},
      {"dataset", {{"rows", rows}}},
  };
  if (request.confirmed) body["confirmedMc"] = request.confirmed_mc;
  if (request.input_kind == kTermPairsKind) body["terms"] = std::move(rows);
  return body;
}

CloudResult<records::JobView> create_job(const CreateJobRequest& request) {
  return finetune_call<records::JobView>("/v1/finetune", seconds(30), create_job_body(request));
}

}  // namespace ardvex::cloud
