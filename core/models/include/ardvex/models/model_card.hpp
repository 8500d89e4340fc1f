// Model cards and the catalog document of the built-in catalog: their typed
// records, the YAML readers that produce them, and the checks a card must
// pass before it becomes a catalog entry. Readers stop at the first error and
// never return a partial record; checks report the first failing field.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ardvex/common/result.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/records.hpp"

namespace ardvex::models {

// A YAML node kept as read (values the catalog carries but never interprets).
struct YamlValue {
  enum class Kind : std::uint8_t { null, boolean, integer, real, string, sequence, mapping };
  Kind kind = Kind::null;
  std::string text;              // scalar text as written
  std::string tag;               // explicit tag; empty when none
  std::vector<YamlValue> items;  // sequence items, or mapping keys and values alternating
  bool operator==(const YamlValue&) const = default;
};

// A boolean, or a text (only "mixed" passes the card checks).
using BoolOrMixed = std::variant<bool, std::string>;

struct Source {
  std::string type;  // "modelscope", "huggingface" or "mirror" once checked
  std::string user;
  std::string repo;
  std::optional<std::string> commit;
  std::vector<std::string> include;
};

struct Component {
  std::vector<ExpectedBlob> expected_blobs;
  std::vector<Source> sources;
};

struct Base {
  std::string key;
  std::vector<ExpectedBlob> expected_blobs;
  std::vector<Source> sources;
  std::vector<Component> components;  // a bundle, in place of expected_blobs and sources
};

struct MetadataOverrides {
  std::optional<std::string> domain;
  std::vector<std::string> architectures;
  std::vector<std::string> compatibility_types;
  std::vector<std::string> params_strings;
  std::optional<std::uint64_t> min_memory_usage_bytes;
  std::vector<std::uint64_t> context_lengths;
  std::optional<BoolOrMixed> vision;
  std::optional<BoolOrMixed> reasoning;
  std::optional<BoolOrMixed> trained_for_tool_use;
  std::optional<BoolOrMixed> fim;
};

struct Provenance {
  std::string publisher;
  std::string packager;
  std::string quantizer;
  std::string source_trust;  // "official" or "community" once checked
};

struct Adapter {
  std::string base;
  std::optional<std::string> base_blob_digest;
  std::optional<std::string> ref;
  std::vector<ExpectedBlob> expected_blobs;
};

// The product block under "x-ardvex"; the only record that refuses unknown keys.
struct Xardvex {
  std::string run_id;
  std::uint32_t revision = 0;
  std::vector<Category> tasks;
  Provenance provenance;
  std::string name;
  std::string note;
  std::optional<std::string> system;
  std::optional<std::string> template_text;
  std::optional<RequiresEngine> requires_engine;
  std::optional<ReviewedLicense> reviewed_license;
  std::optional<YamlValue> license_hints;
  std::optional<Adapter> adapter;
  std::optional<TranslationMeta> translation;
  ModelParams params_default;
  std::vector<std::string> aliases;
  std::uint16_t min_mac_gb = 0;
  bool ready = true;
  bool companion = false;
  std::vector<std::string> enhances;
  bool frontier_add = false;
  bool experimental = false;
};

struct ModelYaml {
  std::string model;
  std::vector<Base> base;
  MetadataOverrides metadata_overrides;
  std::optional<YamlValue> config;
  std::optional<YamlValue> custom_fields;
  std::optional<YamlValue> suggestions;
  std::optional<std::string> system;
  Xardvex x_ardvex;
};

struct FamilyEntry {
  std::string default_run_id;
  std::vector<std::string> members;
  std::int32_t sort_order = 0;
};

struct FeaturedYaml {
  std::string tier;
  std::string variant;
};

// The catalog document. Family and task names are unordered keys; a repeated
// name replaces the earlier entry.
struct CatalogYaml {
  std::int64_t version = 0;
  std::map<std::string, FamilyEntry> families;
  std::map<std::string, std::vector<FeaturedYaml>> featured;
  std::map<std::string, std::vector<FeaturedYaml>> more_tiers;
};

// The error of the card and catalog readers and checks.
struct CardError {
  enum class Kind : std::uint8_t { parse, invalid };
  Kind kind = Kind::parse;
  std::string text;    // parse: the YAML reader's message
  std::string field;   // invalid: path of the offending field
  std::string reason;  // invalid: what is wrong

  static CardError parse_error(std::string message) { return {Kind::parse, std::move(message), {}, {}}; }
  static CardError invalid(std::string field_path, std::string why) {
    return {Kind::invalid, {}, std::move(field_path), std::move(why)};
  }
  // "model.yaml 解析失败: …" / "model.yaml 字段 `…` 非法: …"
  std::string display() const;
  // Parse("…") / Invalid { field: "…", reason: "…" }, quotes and controls escaped.
  std::string debug() const;
};

template <class T>
using CardResult = std::expected<T, CardError>;

CardResult<ModelYaml> parse_model_yaml(std::string_view text);
CardResult<CatalogYaml> parse_catalog_yaml(std::string_view text);

// Non-empty, and only a-z, 0-9, '-', '.', '_'.
bool is_id_segment(std::string_view text);

CardResult<void> check_sources(std::span<const Source> sources, std::string_view label);
CardResult<void> check_expected_blobs(std::span<const ExpectedBlob> blobs, std::string_view label);
CardResult<void> validate_card(const ModelYaml& card);
// parse_model_yaml, then validate_card.
CardResult<ModelYaml> parse_builtin_card(std::string_view text);

// One catalog entry from a checked card; only the first candidate is used.
CatalogModel to_catalog_model(const ModelYaml& card, std::string_view family_default_variant);

// Run id -> tier of every entry whose tier is exactly entry/main/high; others skipped.
std::unordered_map<std::string, MemoryTier> variant_tier_map(
    const std::map<std::string, std::vector<FeaturedYaml>>& section);

}  // namespace ardvex::models
