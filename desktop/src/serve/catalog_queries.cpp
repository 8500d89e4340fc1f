#include "serve/catalog_queries.hpp"

#include <cmath>

#include "serve/cli_reply.hpp"
#include "serve/cli_runners.hpp"

namespace ardvex::desktop {
namespace {

FitLevel fit_level_of(const std::optional<std::string>& text) {
  if (text == "perfect") return FitLevel::Perfect;
  if (text == "good") return FitLevel::Good;
  if (text == "strained") return FitLevel::Strained;
  if (text == "cant_run") return FitLevel::CantRun;
  return FitLevel::Unknown;
}

std::uint8_t memory_tier_of(const std::optional<std::string>& text) {
  if (text == "entry") return 0;
  if (text == "main") return 1;
  if (text == "high") return 2;
  return kMemoryTierUnknown;
}

std::optional<CatalogTranslationView> read_translation(const nlohmann::json& element) {
  const auto* block = find_field(element, "translation");
  if (block == nullptr) return std::nullopt;
  auto prompt = read_text(*block, "promptZh");
  const auto* langs = find_field(*block, "langs");
  if (!prompt || langs == nullptr || !langs->is_array()) return std::nullopt;
  CatalogTranslationView view{std::move(*prompt), {}};
  for (const auto& lang : *langs) {
    auto code = read_text(lang, "code");
    auto zh = read_text(lang, "zh");
    auto en = read_text(lang, "en");
    if (code && zh && en) view.langs.push_back({std::move(*code), std::move(*zh), std::move(*en)});
  }
  if (view.langs.empty()) return std::nullopt;
  return view;
}

}  // namespace

std::optional<ModelEntryView> read_catalog_entry(const nlohmann::json& element) {
  auto id = read_text(element, "id");
  if (!id) return std::nullopt;
  ModelEntryView e;
  e.id = std::move(*id);
  e.family = read_text(element, "family").value_or("");
  e.note = read_text(element, "note").value_or("");
  e.tier = read_text(element, "tier").value_or("");
  e.variant = read_text(element, "variant").value_or("");
  e.category = read_text(element, "category").value_or("");
  e.params = read_text(element, "params").value_or("");
  e.quant = read_text(element, "quant").value_or("");
  e.min_mac_gb = static_cast<std::uint16_t>(
      std::min<std::uint64_t>(read_count(element, "min_mac_gb").value_or(0), 65535));
  e.size_bytes = read_count(element, "size_bytes").value_or(0);
  e.ready = read_flag(element, "ready").value_or(false);
  e.frontier = read_flag(element, "frontier").value_or(false);
  if (const auto* fit = find_field(element, "fit")) {
    e.fit_level = fit_level_of(read_text(*fit, "level"));
    const auto tps = read_real(*fit, "estTps");
    if (tps && std::isfinite(*tps) && *tps > 0) e.est_tps = tps;
  }
  e.storage_root = read_text(element, "storageRoot");
  e.storage_dir = read_text(element, "storageDir");
  e.installed_at = read_count(element, "installedAt");
  e.tasks = read_text_list(element, "tasks");
  e.translation = read_translation(element);
  e.memory_tier = memory_tier_of(read_text(element, "memoryTier"));
  e.derived = read_flag(element, "derived").value_or(false);
  e.experimental = read_flag(element, "experimental").value_or(false);
  e.companion = read_flag(element, "companion").value_or(false);
  e.enhances = read_text_list(element, "enhances");
  e.self_aligner = read_flag(element, "selfAligner").value_or(false);
  e.native_word_timestamps = read_flag(element, "nativeWordTimestamps").value_or(false);
  e.diarization = read_flag(element, "diarization").value_or(false);
  e.punctuation = read_flag(element, "punctuation").value_or(false);
  e.biasing = read_flag(element, "biasing").value_or(false);
  return e;
}

std::vector<ModelEntryView> parse_model_list(std::string_view bytes) {
  const auto reply = parse_cli_reply(bytes);
  if (!reply) return {};
  return read_model_list(*reply);
}

std::vector<ModelEntryView> read_model_list(const nlohmann::json& reply) {
  std::vector<ModelEntryView> entries;
  const auto* models = find_field(reply, "models");
  if (models == nullptr || !models->is_array()) return entries;
  for (const auto& element : *models) {
    if (auto entry = read_catalog_entry(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<std::string> catalog_discover_args(const CatalogQuery& query) {
  std::vector<std::string> args{"list", "--json", "--view", "discover", "--sort=" + query.sort};
  const auto add = [&](std::string_view option, const std::optional<std::string>& value) {
    if (value) args.push_back(std::string(option) + "=" + *value);
  };
  add("--task", query.task);
  add("--memory", query.memory);
  add("--maturity", query.maturity);
  add("--installed", query.installed);
  if (query.runnable) args.emplace_back("--runnable");
  return args;
}

std::optional<std::vector<std::string>> query_installed_models_json() {
  const auto reply = run_cli_json_reply({"list", "--json"});
  if (!reply) return std::nullopt;
  const auto* models = find_field(*reply, "models");
  if (models == nullptr || !models->is_array()) return std::nullopt;
  return collect_installed_model_ids(*models);
}

Result<std::vector<ModelEntryView>, CatalogQueryErrc> query_catalog_discover_json(const CatalogQuery& query) {
  const auto out = run_cli_checked(catalog_discover_args(query));
  if (!out) return fail(CatalogQueryErrc::Failed, out.error().context);
  return read_discover_reply(*out);
}

Result<std::vector<ModelEntryView>, CatalogQueryErrc> read_discover_reply(std::string_view output) {
  // Output that is not JSON is a failed query, not an empty catalog.
  const auto reply = parse_cli_reply(output);
  if (!reply) return fail(CatalogQueryErrc::Failed, cli_unexpected_reply_text("list", reply.error().context));
  return read_model_list(*reply);
}

Result<std::vector<ModelEntryView>, CatalogQueryErrc> query_model_list_json(bool refresh_catalog) {
  std::vector<std::string> args{"list", "--json"};
  if (refresh_catalog) args.emplace_back("--refresh");
  // A refresh first fetches the catalog over the network.
  const auto out = run_cli_checked(args, refresh_catalog ? CliRunKind::Scan : CliRunKind::Query);
  if (!out) return fail(CatalogQueryErrc::Failed, out.error().context);
  return read_discover_reply(*out);
}

}  // namespace ardvex::desktop
