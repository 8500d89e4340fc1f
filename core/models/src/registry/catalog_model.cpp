#include "ardvex/models/catalog_model.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ardvex/common/ascii.hpp"

namespace ardvex::models {
namespace {

// Compares with "family:variant" without building it: every request looks
// its model up through the whole catalog, several times.
bool matches_family_variant_run_id(const CatalogModel& entry, std::string_view text) {
  const size_t colon = entry.family.size();
  return text.size() == colon + 1 + entry.variant.size() && text[colon] == ':' &&
         equals_ignore_ascii_case(entry.family, text.substr(0, colon)) &&
         equals_ignore_ascii_case(entry.variant, text.substr(colon + 1));
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool repo_is_safe(std::string_view repo) {
  return repo.find("..") == std::string_view::npos && repo.find("://") == std::string_view::npos &&
         !repo.starts_with('/');
}

}  // namespace

std::string format_family_variant_run_id(const CatalogModel& entry) {
  return entry.family + ":" + entry.variant;
}

bool is_valid_model_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return !name.starts_with('.');
}

bool catalog_model_matches(const CatalogModel& entry, std::string_view text) {
  if (equals_ignore_ascii_case(entry.id, text) || matches_family_variant_run_id(entry, text)) return true;
  return std::any_of(entry.aliases.begin(), entry.aliases.end(),
                     [&](const std::string& a) { return equals_ignore_ascii_case(a, text); });
}

bool variant_has_usable_source(const CatalogModel& entry) {
  return std::any_of(entry.sources.begin(), entry.sources.end(), [](const DownloadSource& s) {
    return (s.provider == "modelscope" || s.provider == "huggingface") && !trim(s.repo).empty();
  });
}

std::uint16_t min_mac_gb_for_size(std::uint64_t total_bytes) {
  const double size_gb = static_cast<double>(total_bytes) / 1'000'000'000.0;
  for (const std::uint16_t step : {8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512}) {
    const double t = step;
    if (t - size_gb >= std::max(0.2 * t, 2.0)) return step;
  }
  return 512;
}

std::optional<std::size_t> resolve_catalog_shorthand(std::span<const CatalogModel> list,
                                                     std::string_view text) {
  const auto colon = text.find(':');
  const bool with_tier = colon != std::string_view::npos;
  const std::string_view family = with_tier ? text.substr(0, colon) : text;
  const std::string_view tier = with_tier ? text.substr(colon + 1) : std::string_view{};
  auto in_scope = [&](const CatalogModel& e) {
    return equals_ignore_ascii_case(e.family, family) &&
           (!with_tier || equals_ignore_ascii_case(e.tier, tier));
  };
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!in_scope(list[i])) continue;
    if (!first) first = i;
    if (equals_ignore_ascii_case(list[i].variant, list[i].family_default)) return i;
  }
  return first;
}

bool validate_catalog_models(std::span<const CatalogModel> list) {
  if (list.empty() || list.size() > 1024) return false;
  std::unordered_map<std::string, std::size_t> owner;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const CatalogModel& e = list[i];
    if (!is_valid_model_name(e.id)) return false;
    if (!std::all_of(e.aliases.begin(), e.aliases.end(),
                     [](const std::string& a) { return is_valid_model_name(a); }))
      return false;
    if (trim(e.family).empty() || trim(e.variant).empty()) return false;
    if (e.ready && !variant_has_usable_source(e)) return false;
    if (!std::all_of(e.sources.begin(), e.sources.end(),
                     [](const DownloadSource& s) { return repo_is_safe(s.repo); }))
      return false;
    std::vector<std::string> keys{ascii_lower(e.id), ascii_lower(format_family_variant_run_id(e))};
    for (const auto& a : e.aliases) keys.push_back(ascii_lower(a));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (auto& k : keys) {
      if (owner.contains(k)) return false;
    }
    for (auto& k : keys) owner.emplace(std::move(k), i);
  }
  for (const CatalogModel& e : list) {
    for (const std::string& key : {ascii_lower(e.family), ascii_lower(e.family + ":" + e.tier)}) {
      const auto it = owner.find(key);
      if (it == owner.end()) continue;
      if (resolve_catalog_shorthand(list, key) != it->second) return false;
    }
  }
  return true;
}

}  // namespace ardvex::models
