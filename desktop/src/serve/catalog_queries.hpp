// The model list through `ardvex list --json`: installed model ids and the
// catalog of the discovery view, one `ModelEntryView` per entry. A malformed
// entry never fails the list; only entries without an id are dropped.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex::desktop {

enum class FitLevel : std::uint8_t { Perfect = 0, Good = 1, Strained = 2, CantRun = 3, Unknown = 4 };

struct CatalogLanguage {
  std::string code;
  std::string zh;
  std::string en;
};

struct CatalogTranslationView {
  std::string prompt_zh;
  std::vector<CatalogLanguage> langs;
};

inline constexpr std::uint8_t kMemoryTierUnknown = 255;

struct ModelEntryView {
  std::string id;
  std::string family;
  std::string note;
  std::string tier;
  std::string variant;
  std::string category;
  std::string params;
  std::string quant;
  std::uint16_t min_mac_gb = 0;
  std::uint64_t size_bytes = 0;
  bool ready = false;
  bool frontier = false;
  FitLevel fit_level = FitLevel::Unknown;
  std::optional<double> est_tps;
  std::optional<std::string> storage_root;
  std::optional<std::string> storage_dir;
  std::optional<std::uint64_t> installed_at;
  std::vector<std::string> tasks;
  std::optional<CatalogTranslationView> translation;
  std::uint8_t memory_tier = kMemoryTierUnknown;
  bool derived = false;
  bool experimental = false;
  bool companion = false;
  std::vector<std::string> enhances;
  bool self_aligner = false;
  bool native_word_timestamps = false;
  bool diarization = false;
  bool punctuation = false;
  bool biasing = false;
};

struct CatalogQuery {
  std::string sort;
  std::optional<std::string> task;
  std::optional<std::string> memory;
  std::optional<std::string> maturity;
  std::optional<std::string> installed;
  bool runnable = false;

  bool operator==(const CatalogQuery&) const = default;
};

std::optional<ModelEntryView> read_catalog_entry(const nlohmann::json& element);
std::vector<ModelEntryView> parse_model_list(std::string_view bytes);
std::vector<ModelEntryView> read_model_list(const nlohmann::json& reply);
// The argument list of a discovery query; values are glued to their options
// ("--sort=fit") so that none can be read as an option of its own.
std::vector<std::string> catalog_discover_args(const CatalogQuery& query);

std::optional<std::vector<std::string>> query_installed_models_json();
enum class CatalogQueryErrc { Failed };
Result<std::vector<ModelEntryView>, CatalogQueryErrc> query_catalog_discover_json(const CatalogQuery& query);
// The rows of a discovery query's output; output that is not one JSON
// document fails with the unexpected-answer text.
Result<std::vector<ModelEntryView>, CatalogQueryErrc> read_discover_reply(std::string_view output);
// The whole catalog as `list --json` gives it; with `refresh_catalog` the
// engine first refreshes its catalog copy. A run that fails, or output that
// is not one JSON document, fails with the user text of why.
Result<std::vector<ModelEntryView>, CatalogQueryErrc> query_model_list_json(bool refresh_catalog = false);

}  // namespace ardvex::desktop
