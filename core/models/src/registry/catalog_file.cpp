#include "ardvex/models/catalog_file.hpp"

#include <unordered_map>

#include "ardvex/records/record_io.hpp"
#include "json_records.hpp"

namespace ardvex::records {

template <>
struct RecordTraits<models::FeaturedTier> {
  using R = models::FeaturedTier;
  static constexpr std::string_view expecting = "struct FeaturedTier";
  static constexpr auto members = std::tuple{member("tier", &R::tier), member("variant", &R::variant)};
};

template <>
struct RecordTraits<models::Variant> {
  using R = models::Variant;
  static constexpr std::string_view expecting = "struct Variant";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("tier", &R::tier),
      member("params", &R::params),
      member("sources", &R::sources),
      member("ggufInclude", &R::gguf_include),
      member<AsU16>("minMacGb", &R::min_mac_gb),
      member("multimodal", &R::multimodal, kDefaulted),
      member("ready", &R::ready),
      member("aliases", &R::aliases, kDefaulted),
      member("companion", &R::companion, kDefaulted),
      member("enhances", &R::enhances, kDefaulted),
      member("frontierAdd", &R::frontier_add, kDefaulted),
      member("experimental", &R::experimental, kDefaulted),
      member("requiresEngine", &R::requires_engine, kDefaulted),
      member("frontier", &R::frontier, kDefaulted),
      member("frontierPolicyVersion", &R::frontier_policy_version, kDefaulted),
      member("expectedBlobs", &R::expected_blobs, kDefaulted),
      member("reviewedLicense", &R::reviewed_license, kDefaulted),
      member("derived", &R::derived, kDefaulted),
      member("addedAt", &R::added_at, kDefaulted),
      member("downloadCount", &R::download_count, kDefaulted),
  };
};

template <>
struct RecordTraits<models::Family> {
  using R = models::Family;
  static constexpr std::string_view expecting = "struct Family";
  static constexpr auto members = std::tuple{
      member("id", &R::id),
      member("capabilities", &R::capabilities),
      member("default", &R::default_variant),
      member("note", &R::note),
      member("paramsDefault", &R::params_default, kDefaulted),
      member("translation", &R::translation, kDefaulted),
      member("variants", &R::variants),
  };
};

template <>
struct RecordTraits<models::CatalogFile> {
  using R = models::CatalogFile;
  static constexpr std::string_view expecting = "struct CatalogFile";
  static constexpr auto members = std::tuple{
      member("version", &R::version),
      member("families", &R::families),
      member("featuredTiers", &R::featured_tiers, kDefaulted),
  };
};

template <>
struct RecordTraits<models::ManifestRow> {
  using R = models::ManifestRow;
  static constexpr std::string_view expecting = "struct ManifestRow";
  static constexpr auto members = std::tuple{
      member("variantId", &R::variant_id),
      member("tier", &R::tier),
      member("params", &R::params),
      member("sources", &R::sources),
      member("ggufInclude", &R::gguf_include),
      member("expectedBlobs", &R::expected_blobs),
      member("multimodal", &R::multimodal, kDefaulted),
      member("ready", &R::ready),
  };
};

template <>
struct RecordTraits<models::EnumeratedManifest> {
  using R = models::EnumeratedManifest;
  static constexpr std::string_view expecting = "struct EnumeratedManifest";
  static constexpr auto members =
      std::tuple{member("family", &R::family), member("derivedVariants", &R::derived_variants)};
};

}  // namespace ardvex::records

namespace ardvex::models {

records::RecordResult<CatalogFile> parse_catalog_file(std::string_view text) {
  return records::parse_record_text<CatalogFile>(text);
}

records::RecordResult<EnumeratedManifest> parse_enumerated_manifest(std::string_view text) {
  return records::parse_record_text<EnumeratedManifest>(text);
}

std::string catalog_file_to_json(const CatalogFile& file) {
  return records::write_record_compact(file);
}

std::string variant_model_id(std::string_view family_id, const Variant& variant) {
  if (!variant.aliases.empty()) return variant.aliases.front();
  return std::string(family_id) + "-" + variant.id;
}

std::vector<CatalogModel> expand_catalog_file(const CatalogFile& file) {
  std::unordered_map<std::string, MemoryTier> featured;
  for (const auto& [task, slots] : file.featured_tiers) {
    for (const FeaturedTier& slot : slots) {
      if (const auto tier = parse_memory_tier(slot.tier)) featured.insert_or_assign(slot.variant, *tier);
    }
  }
  std::vector<CatalogModel> out;
  for (const Family& family : file.families) {
    std::vector<Category> tasks = family.capabilities;
    if (tasks.empty()) tasks.push_back(Category::chat);
    for (const Variant& v : family.variants) {
      CatalogModel m;
      m.id = variant_model_id(family.id, v);
      m.family = family.id;
      m.variant = v.id;
      m.tier = v.tier;
      m.params = v.params;
      m.family_default = family.default_variant;
      m.note = family.note;
      m.params_default = family.params_default;
      m.translation = family.translation;
      m.tasks = tasks;
      m.category = tasks.front();
      m.sources = v.sources;
      m.gguf_include = v.gguf_include;
      m.expected_blobs = v.expected_blobs;
      m.aliases = v.aliases;
      m.enhances = v.enhances;
      m.parts = {ModelPart{v.sources, v.gguf_include, v.expected_blobs}};
      m.requires_engine = v.requires_engine;
      m.reviewed_license = v.reviewed_license;
      m.added_at = v.added_at;
      m.download_count = v.download_count;
      m.frontier_policy_version = v.frontier_policy_version;
      m.min_mac_gb = v.min_mac_gb;
      m.ready = v.ready;
      m.companion = v.companion;
      m.frontier_add = v.frontier_add;
      m.experimental = v.experimental;
      m.multimodal = v.multimodal;
      m.derived = v.derived;
      m.frontier_flag = v.frontier;
      m.frontier = false;
      if (const auto it = featured.find(format_family_variant_run_id(m)); it != featured.end())
        m.featured_tier = it->second;
      out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace ardvex::models
