// Records of the cloud account and fine-tuning client: the sign-in file
// auth.json, the registry custom-models.json, the replies of the cloud
// service's fine-tuning routes, the dataset rows sent with a new job and the
// `--json` lines of the sign-in commands.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ardvex/records/codec.hpp"
#include "ardvex/records/read_error.hpp"

namespace ardvex::records {

struct Auth {
  std::string email;
  std::string token;  // the API key of this device
  std::optional<std::string> key_id;
  bool operator==(const Auth&) const = default;
};

struct CustomModel {
  std::string id;
  std::string name;
  std::string recipe_id;
  std::string base_id;
  std::string job_id;
  std::string gguf;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string created_at;
  bool operator==(const CustomModel&) const = default;
};

struct CustomModelStore {
  std::uint32_t version = 1;
  std::vector<CustomModel> models;
  bool operator==(const CustomModelStore&) const = default;
};

struct RecipeInput {
  std::string kind = "term_pairs";
  std::string teaching;
  std::uint64_t minRows = 8;
  std::uint64_t recommendRows = 8;
  std::uint64_t maxRows = 5000;
  std::uint64_t maxFieldChars = 2000;
  bool operator==(const RecipeInput&) const = default;
};

struct Recipe {
  std::string id;
  std::string title;
  std::string example;
  std::string capability;
  std::string outcome;
  std::string inputHint;
  std::string etaText;
  std::string dataHint;
  std::optional<std::string> caveat;
  std::string baseId;
  RecipeInput input;
  std::uint64_t estimatedMc = 0;
  double mcBase = 0.0;
  double mcPerKChar = 0.0;
  bool operator==(const Recipe&) const = default;
};

struct RecipesResp {
  std::vector<Recipe> recipes;
  bool operator==(const RecipesResp&) const = default;
};

struct JobView {
  std::string id;
  std::string recipeId;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::uint64_t> artifactBytes;
  std::optional<std::string> createdAt;
  std::optional<std::string> startedAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> phase;
  bool operator==(const JobView&) const = default;
};

struct JobsResp {
  std::vector<JobView> jobs;
  bool operator==(const JobsResp&) const = default;
};

struct DownloadGrant {
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
  bool operator==(const DownloadGrant&) const = default;
};

inline constexpr std::string_view kCustomModelsDamaged = "自定义模型注册表损坏（请检查或删除）：";

RecordResult<Auth> parse_auth_json(std::string_view text);
RecordResult<CustomModelStore> parse_custom_models_store_json(std::string_view text);

// Dataset rows of a new fine-tuning job.
nlohmann::json term_pair_row(std::string_view source, std::string_view target);
struct ChatSampleMessage {
  std::string role;
  std::string content;
};
nlohmann::json chat_sample_row(const std::vector<ChatSampleMessage>& messages);

// `auth status --json`. No account means signed out; no reply means the
// cloud service could not be read.
struct AccountReply {
  std::optional<double> available;
  nlohmann::json expires_at;  // copied unchanged; null when absent
  std::optional<std::string> plan;
};
nlohmann::json auth_status_report(const std::optional<std::string>& email,
                                  const std::optional<AccountReply>& reply);

// `auth login --device --json`, one line per stage.
nlohmann::json device_login_pending(std::string_view user_code, std::string_view verification_uri,
                                    std::string_view verification_uri_complete);
nlohmann::json device_login_done(std::string_view email);
nlohmann::json device_login_error(std::string_view message);

template <>
struct RecordTraits<Auth> {
  static constexpr std::string_view expecting = "struct Auth";
  static constexpr auto members = std::tuple{
      member("email", &Auth::email),
      member("token", &Auth::token),
      member("key_id", &Auth::key_id, kDefaulted),
  };
};

template <>
struct RecordTraits<CustomModel> {
  using R = CustomModel;
  static constexpr std::string_view expecting = "struct CustomModel";
  static constexpr auto members = std::tuple{
      member("id", &R::id),           member("name", &R::name),     member("recipe_id", &R::recipe_id),
      member("base_id", &R::base_id), member("job_id", &R::job_id), member("gguf", &R::gguf),
      member("sha256", &R::sha256),   member("bytes", &R::bytes),   member("created_at", &R::created_at),
  };
};

template <>
struct RecordTraits<CustomModelStore> {
  static constexpr std::string_view expecting = "struct Store";
  static constexpr auto members = std::tuple{
      member("version", &CustomModelStore::version, kDefaulted),
      member("models", &CustomModelStore::models, kDefaulted),
  };
};

template <>
struct RecordTraits<RecipeInput> {
  using R = RecipeInput;
  static constexpr std::string_view expecting = "struct RecipeInput";
  static constexpr auto members = std::tuple{
      member("kind", &R::kind, kDefaulted),
      member("teaching", &R::teaching, kDefaulted),
      member<AsUsize>("minRows", &R::minRows, kDefaulted),
      member<AsUsize>("recommendRows", &R::recommendRows, kDefaulted),
      member<AsUsize>("maxRows", &R::maxRows, kDefaulted),
      member<AsUsize>("maxFieldChars", &R::maxFieldChars, kDefaulted),
  };
};

template <>
struct RecordTraits<Recipe> {
  using R = Recipe;
  static constexpr std::string_view expecting = "struct Recipe";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("title", &R::title),
      member("example", &R::example, kDefaulted),
      member("capability", &R::capability, kDefaulted),
      member("outcome", &R::outcome, kDefaulted),
      member("inputHint", &R::inputHint, kDefaulted),
      member("etaText", &R::etaText, kDefaulted),
      member("dataHint", &R::dataHint, kDefaulted),
      member("caveat", &R::caveat, kDefaulted),
      member("baseId", &R::baseId, kDefaulted),
      member("input", &R::input, kDefaulted),
      member("estimatedMc", &R::estimatedMc, kDefaulted),
      member("mcBase", &R::mcBase, kDefaulted),
      member("mcPerKChar", &R::mcPerKChar, kDefaulted),
  };
};

template <>
struct RecordTraits<RecipesResp> {
  static constexpr std::string_view expecting = "struct RecipesResp";
  static constexpr auto members = std::tuple{member("recipes", &RecipesResp::recipes)};
};

template <>
struct RecordTraits<JobView> {
  using R = JobView;
  static constexpr std::string_view expecting = "struct JobView";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("recipeId", &R::recipeId),
      member("status", &R::status),
      member("error", &R::error, kDefaulted),
      member("artifactBytes", &R::artifactBytes, kDefaulted),
      member("createdAt", &R::createdAt, kDefaulted),
      member("startedAt", &R::startedAt, kDefaulted),
      member("completedAt", &R::completedAt, kDefaulted),
      member("phase", &R::phase, kDefaulted),
  };
};

template <>
struct RecordTraits<JobsResp> {
  static constexpr std::string_view expecting = "struct JobsResp";
  static constexpr auto members = std::tuple{member("jobs", &JobsResp::jobs)};
};

template <>
struct RecordTraits<DownloadGrant> {
  using R = DownloadGrant;
  static constexpr std::string_view expecting = "struct DownloadGrant";
  static constexpr auto members = std::tuple{
      member("url", &R::url),
      member("sha256", &R::sha256),
      member("bytes", &R::bytes),
  };
};

}  // namespace ardvex::records
