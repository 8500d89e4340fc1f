// The fine-tuning requests of the cloud service: recipes, jobs (list,
// create, one, cancel) and the signed download grant of a finished job.
// Every request carries the stored API key as `x-api-key` and goes to the
// checked base address; without a stored key no connection is opened.
// Nothing is retried here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/cloud/cloud_error.hpp"
#include "ardvex/records/cloud_records.hpp"

namespace ardvex::cloud {

inline constexpr std::string_view kFinetuneNotSignedIn = "未登录云端账号——先 `ardvex auth login`";
inline constexpr std::string_view kTermPairsKind = "term_pairs";
inline constexpr std::string_view kChatSamplesKind = "chat_samples";

struct FinetuneCredentials {
  std::string api_key;
  std::string base;
};

CloudResult<FinetuneCredentials> finetune_credentials();

CloudResult<std::vector<records::Recipe>> fetch_recipes();
CloudResult<std::vector<records::JobView>> fetch_jobs();
CloudResult<records::JobView> fetch_job(std::string_view job_id);
CloudResult<records::JobView> cancel_job(std::string_view job_id);
CloudResult<records::DownloadGrant> fetch_download_grant(std::string_view job_id);

struct CreateJobRequest {
  std::string request_id;
  std::string recipe_id;
  std::string input_kind;
  std::vector<nlohmann::json> rows;
  // Set: `confirmed_mc` was shown to the user and is the charge's ceiling.
  bool confirmed = false;
  std::uint64_t confirmed_mc = 0;
};
// The body as sent: requestId, recipeId, dataset.rows, confirmedMc when
// confirmed, terms (the same rows) for glossary recipes.
nlohmann::json create_job_body(const CreateJobRequest& request);
CloudResult<records::JobView> create_job(const CreateJobRequest& request);

}  // namespace ardvex::cloud
