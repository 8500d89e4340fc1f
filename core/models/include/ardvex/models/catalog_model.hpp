// One entry of the catalog list and the rules for its ids and names: run ids,
// valid model names, matching a text against an entry, family shorthands, and
// the safety and uniqueness check that a whole list must pass before use.
// Entries are plain values; a finished list is never changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/records.hpp"

namespace ardvex::models {

// One downloadable part: a bundle has several, a plain repository one.
struct ModelPart {
  std::vector<DownloadSource> sources;
  std::vector<std::string> include;  // file-name patterns
  std::vector<ExpectedBlob> expected_blobs;
  bool operator==(const ModelPart&) const = default;
};

struct CatalogModel {
  std::string id;  // first alias, else family-variant
  std::string family;
  std::string variant;
  std::string tier;            // size label, e.g. "9b"
  std::string family_default;  // variant id of the family's default
  std::string params;          // e.g. "9B"
  std::string note;
  std::vector<std::string> aliases;
  std::vector<Category> tasks;  // never empty
  Category category = Category::chat;
  std::vector<DownloadSource> sources;
  std::vector<ModelPart> parts;
  std::vector<std::string> gguf_include;
  std::vector<ExpectedBlob> expected_blobs;
  std::vector<std::string> enhances;
  ModelParams params_default;
  std::optional<TranslationMeta> translation;
  std::optional<RequiresEngine> requires_engine;
  std::optional<ReviewedLicense> reviewed_license;
  std::optional<std::string> added_at;
  std::optional<std::uint64_t> download_count;
  std::optional<std::uint32_t> frontier_policy_version;
  std::uint16_t min_mac_gb = 0;
  bool ready = false;
  bool companion = false;
  bool frontier_add = false;
  bool experimental = false;
  bool multimodal = false;
  bool derived = false;
  std::optional<bool> frontier_flag;
  bool frontier = false;
  std::optional<MemoryTier> featured_tier;
  std::optional<MemoryTier> more_tier;
  bool operator==(const CatalogModel&) const = default;
};

// "family:variant".
std::string format_family_variant_run_id(const CatalogModel& entry);

// 1 to 128 bytes, no '/', '\\' or ':', no leading '.', not an absolute path.
bool is_valid_model_name(std::string_view name);

// The text equals the id, the run id or an alias, ignoring ASCII case.
bool catalog_model_matches(const CatalogModel& entry, std::string_view text);

// Some source is "modelscope" or "huggingface" with a non-blank repository.
bool variant_has_usable_source(const CatalogModel& entry);

// Smallest memory step (GB) that leaves enough headroom for files of this size.
std::uint16_t min_mac_gb_for_size(std::uint64_t total_bytes);

// Family name, or family:tier, to a position in the list (the family default
// preferred); nothing when no entry has that family (and tier).
std::optional<std::size_t> resolve_catalog_shorthand(std::span<const CatalogModel> list,
                                                     std::string_view text);

// False at the first rule that fails: size, names, usable sources, safe
// repository paths, unique keys, and no entry hijacking another's shorthand.
bool validate_catalog_models(std::span<const CatalogModel> list);

// Names never offered; an entry whose id or alias equals one is excluded.
inline constexpr std::array<std::string_view, 7> excluded_model_names{
    "MinerU2.5-Pro-1.2B",       "Qwen2.5-Coder-7B-Instruct", "gemma-4-12B-it-qat", "qwen3-forcedaligner:0.6b",
    "Qwen3-ForcedAligner-0.6B", "rapidocr-ppocrv6:small",    "RapidOCR-PP-OCRv6"};

}  // namespace ardvex::models
