#include "commands/list_cmd/list_entries.hpp"

#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/records.hpp"
#include "ardvex/models/root_report.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_roots.hpp"
#include "ardvex/records/report_records.hpp"

namespace ardvex::cli::list_cmd {
namespace {

using nlohmann::json;

template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

records::MemoryTier record_tier(models::MemoryTier tier) {
  switch (tier) {
    case models::MemoryTier::entry:
      return records::MemoryTier::Entry;
    case models::MemoryTier::main:
      return records::MemoryTier::Main;
    case models::MemoryTier::high:
      return records::MemoryTier::High;
  }
  return records::MemoryTier::Entry;
}

json tier_json(const std::optional<models::MemoryTier>& tier) {
  return records::memory_tier_value(tier ? std::optional(record_tier(*tier)) : std::nullopt);
}

json translation_json(const std::optional<models::TranslationMeta>& meta) {
  if (!meta) return nullptr;
  records::TranslationMeta out;
  out.promptZh = meta->prompt_zh;
  for (const auto& lang : meta->langs) out.langs.push_back({lang.code, lang.zh, lang.en});
  return records::translation_value(out);
}

std::string_view engine_support_name(models::EngineVerdict verdict) {
  switch (verdict) {
    case models::EngineVerdict::satisfied:
      return "ok";
    case models::EngineVerdict::too_old:
      return "unsupported";
    case models::EngineVerdict::unrecognised:
      return "unparseable";
  }
  return "unparseable";
}

}  // namespace

StorageFacts storage_facts_of(const models::CatalogModel& entry, bool installed) {
  StorageFacts facts;
  facts.installed = installed;
  if (!facts.installed) return facts;
  if (auto code = models::find_model_root_code(entry.id))
    facts.root = code->value_or(std::string(models::store_root_display_label(std::nullopt)));
  facts.dir = models::path_display_text(models::model_view_dir(entry.id));
  facts.installed_at = models::locate_model_storage(entry.id);
  facts.size_bytes = models::installed_model_bytes(entry.id);
  return facts;
}

json library_entry_json(const models::CatalogModel& entry, const StorageFacts& storage,
                        const FitEstimate& fit) {
  const models::EngineVerdict verdict = models::evaluate_engine_requirement(entry);
  const models::ParamBillions params = models::parse_param_billions(entry);
  json tasks = json::array();
  for (models::Category c : entry.tasks) tasks.push_back(std::string(models::category_name(c)));
  json requires_engine = nullptr;
  if (entry.requires_engine)
    requires_engine = {{"engine", entry.requires_engine->engine},
                       {"features", entry.requires_engine->features}};
  const std::string category(models::category_name(entry.category));
  return {
      {"id", entry.id},
      {"installed", storage.installed},
      {"installState", storage.installed ? "installed" : "none"},
      {"storageRoot", or_null(storage.root)},
      {"storageDir", or_null(storage.dir)},
      {"installedAt", or_null(storage.installed_at)},
      {"runtimeState", "unknown"},
      {"ready", models::catalog_entry_downloadable(entry)},
      {"frontier", entry.frontier},
      {"frontierPolicyVersion", 1},
      {"experimental", entry.experimental},
      {"requiresEngine", requires_engine},
      {"engineSupported", verdict == models::EngineVerdict::satisfied},
      {"engineSupport", engine_support_name(verdict)},
      {"category", category},
      {"primaryTask", category},
      {"tasks", tasks},
      {"derived", entry.derived},
      {"family", entry.family},
      {"note", entry.note},
      {"tier", entry.tier},
      {"variant", entry.variant},
      {"params", entry.params},
      {"paramsB",
       {{"total", params.total}, {"active", params.has_active ? json(params.active) : json(nullptr)}}},
      {"quant", models::variant_quant_label(entry)},
      {"min_mac_gb", entry.min_mac_gb},
      {"minMemoryGb", entry.min_mac_gb},
      {"size_bytes", storage.size_bytes.value_or(models::variant_unique_blob_bytes(entry))},
      {"fit", fit_estimate_to_json(fit)},
      {"addedAt", or_null(entry.added_at)},
      {"downloadCount", or_null(entry.download_count)},
      {"multimodal", entry.multimodal},
      {"companion", entry.companion},
      {"enhances", entry.enhances},
      {"selfAligner", models::variant_has_self_aligner(entry)},
      {"nativeWordTimestamps", models::variant_has_native_word_timestamps(entry)},
      {"diarization", models::variant_has_diarization_set(entry)},
      {"punctuation", models::variant_has_punctuation_set(entry)},
      {"biasing", models::variant_supports_biasing(entry)},
      {"translation", translation_json(entry.translation)},
      {"memoryTier", tier_json(entry.featured_tier)},
      {"moreTier", tier_json(entry.more_tier)},
  };
}

json installed_entry_json(const OtherInstalledModel& model) {
  const std::string root =
      model.volume ? *model.volume : std::string(models::store_root_display_label(std::nullopt));
  return {
      {"id", model.id},
      {"installed", true},
      {"installState", "installed"},
      {"runtimeState", "unknown"},
      {"frontier", false},
      {"experimental", false},
      {"multimodal", false},
      {"companion", false},
      {"selfAligner", false},
      {"nativeWordTimestamps", false},
      {"diarization", false},
      {"punctuation", false},
      {"biasing", false},
      {"frontierPolicyVersion", 1},
      {"requiresEngine", nullptr},
      {"addedAt", nullptr},
      {"downloadCount", nullptr},
      {"translation", nullptr},
      {"memoryTier", nullptr},
      {"moreTier", nullptr},
      {"engineSupported", true},
      {"ready", true},
      {"derived", true},
      {"engineSupport", "ok"},
      {"primaryTask", ""},
      {"category", ""},
      {"family", ""},
      {"note", ""},
      {"tier", ""},
      {"variant", ""},
      {"params", ""},
      {"quant", ""},
      {"tasks", json::array()},
      {"enhances", json::array()},
      {"paramsB", {{"total", 0.0}, {"active", nullptr}}},
      {"minMemoryGb", 0},
      {"min_mac_gb", 0},
      {"orphan", true},
      {"root", root},
      {"storageRoot", root},
      {"storageDir", models::path_display_text(models::model_view_dir(model.id))},
      {"installedAt", or_null(models::locate_model_storage(model.id))},
      {"size_bytes", model.size_bytes},
  };
}

}  // namespace ardvex::cli::list_cmd
