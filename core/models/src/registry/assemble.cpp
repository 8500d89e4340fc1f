#include <fmt/format.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_file.hpp"
#include "ardvex/models/catalog_list.hpp"

namespace ardvex::models {
namespace {


bool is_excluded(const CatalogModel& m) {
  auto excluded = [](std::string_view name) {
    return std::find(excluded_model_names.begin(), excluded_model_names.end(), name) !=
           excluded_model_names.end();
  };
  return excluded(m.id) || std::any_of(m.aliases.begin(), m.aliases.end(), excluded);
}

std::vector<std::string> lowered_keys(const CatalogModel& m) {
  std::vector<std::string> keys{ascii_lower(m.id), ascii_lower(format_family_variant_run_id(m))};
  for (const std::string& a : m.aliases) keys.push_back(ascii_lower(a));
  return keys;
}

Variant variant_from_row(const ManifestRow& row, const CatalogModel& representative) {
  Variant v;
  v.id = row.variant_id;
  v.tier = row.tier;
  v.params = row.params;
  v.sources = row.sources;
  v.gguf_include = row.gguf_include;
  v.expected_blobs = row.expected_blobs;
  v.ready = row.ready;
  v.multimodal = row.multimodal.value_or(false);
  v.derived = true;
  v.reviewed_license = representative.reviewed_license;
  std::uint64_t total = 0;
  for (const ExpectedBlob& b : row.expected_blobs) total += b.size;
  v.min_mac_gb = min_mac_gb_for_size(total);
  return v;
}

// The built-in list and, when the cache was accepted, the cached list.
struct CuratedBuild {
  std::vector<CatalogModel> list;
  std::optional<std::vector<CatalogModel>> builtin;  // absent when `list` is the built-in list itself
};

CuratedBuild build_curated() {
  if (auto cached = read_cached_catalog()) return {std::move(*cached), assemble_builtin_catalog()};
  std::vector<CatalogModel> builtin = assemble_builtin_catalog();
  const auto file = read_cached_catalog_file();
  if (!file) return {std::move(builtin), std::nullopt};
  std::unordered_set<std::string> known;
  for (const CatalogModel& m : builtin) {
    for (auto& k : lowered_keys(m)) known.insert(std::move(k));
  }
  std::vector<CatalogModel> combined = builtin;
  bool kept = false;
  for (CatalogModel& m : expand_catalog_file(*file)) {
    if (!m.derived || is_excluded(m)) continue;
    const auto keys = lowered_keys(m);
    if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return known.contains(k); }))
      continue;
    combined.push_back(std::move(m));
    kept = true;
  }
  if (kept && validate_catalog_models(combined)) return {std::move(combined), std::move(builtin)};
  return {std::move(builtin), std::nullopt};
}

std::vector<CatalogModel> build_and_finalize() {
  CuratedBuild built = build_curated();
  if (built.builtin) {
    finalize_curated_entries(built.list, *built.builtin);
  } else {
    const std::vector<CatalogModel> same = built.list;
    finalize_curated_entries(built.list, same);
  }
  return std::move(built.list);
}

}  // namespace

std::vector<CatalogModel> assemble_builtin_catalog() {
  std::vector<CatalogModel> curated = load_builtin_catalog();
  std::unordered_map<std::string, const CatalogModel*> representative;
  std::unordered_set<std::string> taken;
  for (const CatalogModel& m : curated) {
    representative.try_emplace(m.family, &m);
    taken.insert(ascii_lower(m.id));
    taken.insert(ascii_lower(format_family_variant_run_id(m)));
  }
  CatalogFile file;
  file.version = builtin_catalog_version();
  for (const EnumeratedFamilyText& text : builtin_enumerated_families()) {
    auto manifest = parse_enumerated_manifest(text.json);
    if (!manifest) {
      throw BuiltinCatalogDefect("内置 enumerated manifest 解析失败（编译期数据必合法）: " +
                                 manifest.error().context);
    }
    const auto rep = representative.find(manifest->family);
    if (rep == representative.end()) {
      throw BuiltinCatalogDefect(fmt::format(
          "enumerated 家族 {} 无对应 featured 内置家族——无法继承家族级字段（catalog.yaml 漏挂？）",
          manifest->family));
    }
    const CatalogModel& r = *rep->second;
    Family family{
        manifest->family, {r.category}, r.family_default, r.note, r.params_default, r.translation, {}};
    for (const ManifestRow& row : manifest->derived_variants)
      family.variants.push_back(variant_from_row(row, r));
    file.families.push_back(std::move(family));
  }
  std::vector<CatalogModel> list = std::move(curated);
  for (CatalogModel& m : expand_catalog_file(file)) {
    if (taken.contains(ascii_lower(m.id)) || taken.contains(ascii_lower(format_family_variant_run_id(m))))
      continue;
    list.push_back(std::move(m));
  }
  if (!validate_catalog_models(list)) {
    throw BuiltinCatalogDefect(
        "内置精选库（featured + 枚举派生）不可信——派生档与 curated 撞 id/canonical 或劫持 shorthand "
        "富解析（编译期数据必修）");
  }
  return list;
}

std::vector<CatalogModel> build_curated_catalog_entries() {
  return build_curated().list;
}

void finalize_curated_entries(std::vector<CatalogModel>& list, const std::vector<CatalogModel>& builtin) {
  std::unordered_map<std::string, const CatalogModel*> by_id;
  for (const CatalogModel& m : builtin) by_id.try_emplace(m.id, &m);
  auto builtin_of = [&](const CatalogModel& m) -> const CatalogModel* {
    const auto it = by_id.find(m.id);
    return it == by_id.end() ? nullptr : it->second;
  };
  std::erase_if(list, is_excluded);
  const bool fill_translation = std::any_of(list.begin(), list.end(), [](const CatalogModel& m) {
    return m.category == Category::translate && !m.translation;
  });
  const bool fill_params = std::any_of(list.begin(), list.end(),
                                       [](const CatalogModel& m) { return m.params_default.all_absent(); });
  const bool fill_blobs =
      std::any_of(list.begin(), list.end(), [](const CatalogModel& m) { return m.expected_blobs.empty(); });
  for (CatalogModel& m : list) {
    const CatalogModel* b = builtin_of(m);
    if (b && fill_translation && !m.translation) m.translation = b->translation;
    if (b && fill_params && m.params_default.all_absent()) m.params_default = b->params_default;
    if (b && fill_blobs && m.expected_blobs.empty()) {
      m.expected_blobs = b->expected_blobs;
      if (m.parts.size() == 1) m.parts.front().expected_blobs = b->expected_blobs;
    }
    if (b && b->companion) {
      m.companion = true;
      m.enhances = b->enhances;
    }
    m.frontier = (m.frontier_policy_version && *m.frontier_policy_version != 1) ||
                 m.frontier_flag.value_or(false) || m.frontier_add || m.min_mac_gb >= 65;
    if (b) m.more_tier = b->more_tier;
    if (b && b->parts.size() > 1) m.parts = b->parts;
  }
}

void finalize_curated_entries(std::vector<CatalogModel>& list) {
  finalize_curated_entries(list, assemble_builtin_catalog());
}

const std::optional<CatalogStamp>& catalog_start_stamp() {
  static const std::optional<CatalogStamp> stamp = cached_catalog_stamp();
  return stamp;
}

const std::vector<CatalogModel>& builtin_catalog_models() {
  static const std::vector<CatalogModel> list = [] {
    (void)catalog_start_stamp();
    return build_and_finalize();
  }();
  return list;
}

const std::vector<CatalogModel>& catalog_snapshot(const std::optional<CatalogStamp>& stamp) {
  struct State {
    std::mutex mutex;
    std::list<std::vector<CatalogModel>> lists;  // never shrinks: references stay valid
    std::optional<std::optional<CatalogStamp>> last;
  };
  static State state;
  std::lock_guard lock(state.mutex);
  if (state.last && *state.last == stamp) return state.lists.back();
  state.lists.push_back(build_and_finalize());
  state.last = stamp;
  return state.lists.back();
}

}  // namespace ardvex::models
