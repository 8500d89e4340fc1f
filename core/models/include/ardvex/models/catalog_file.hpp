// The catalog as JSON: the catalog document (families of variants and the
// featured variants per task), as the cloud feed delivers it and as
// "catalog.json" caches it, and the enumerated family files compiled into
// the program. Readers take a whole document or fail with the reader's error
// and position; unknown keys are skipped, repeated keys and unknown
// enumeration texts refused. Writers are compact, keys in declared order.
// Also the expansion of a document into catalog entries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/records.hpp"
#include "ardvex/records/read_error.hpp"

namespace ardvex::models {

struct FeaturedTier {
  std::string tier;     // a MemoryTier spelling; not checked when read
  std::string variant;  // run id
  bool operator==(const FeaturedTier&) const = default;
};

struct Variant {
  std::string id;
  std::string tier;
  std::string params;
  std::vector<DownloadSource> sources;
  std::vector<std::string> gguf_include;
  std::uint16_t min_mac_gb = 0;
  bool multimodal = false;
  bool ready = false;
  std::vector<std::string> aliases;
  bool companion = false;
  std::vector<std::string> enhances;
  bool frontier_add = false;
  bool experimental = false;
  std::optional<RequiresEngine> requires_engine;
  std::optional<bool> frontier;
  std::optional<std::uint32_t> frontier_policy_version;
  std::vector<ExpectedBlob> expected_blobs;
  std::optional<ReviewedLicense> reviewed_license;
  bool derived = false;
  std::optional<std::string> added_at;
  std::optional<std::uint64_t> download_count;
  bool operator==(const Variant&) const = default;
};

struct Family {
  std::string id;
  std::vector<Category> capabilities;
  std::string default_variant;  // key "default"
  std::string note;
  ModelParams params_default;
  std::optional<TranslationMeta> translation;
  std::vector<Variant> variants;
  bool operator==(const Family&) const = default;
};

struct CatalogFile {
  std::int64_t version = 0;
  std::vector<Family> families;
  std::map<std::string, std::vector<FeaturedTier>> featured_tiers;
  bool operator==(const CatalogFile&) const = default;
};

struct ManifestRow {
  std::string variant_id;
  std::string tier;
  std::string params;
  std::vector<DownloadSource> sources;
  std::vector<std::string> gguf_include;
  std::vector<ExpectedBlob> expected_blobs;
  std::optional<bool> multimodal;
  bool ready = false;
  bool operator==(const ManifestRow&) const = default;
};

struct EnumeratedManifest {
  std::string family;
  std::vector<ManifestRow> derived_variants;
  bool operator==(const EnumeratedManifest&) const = default;
};

// Whole documents: nothing but white space may follow the value.
records::RecordResult<CatalogFile> parse_catalog_file(std::string_view text);
records::RecordResult<EnumeratedManifest> parse_enumerated_manifest(std::string_view text);
std::string catalog_file_to_json(const CatalogFile& file);

// The variant's first alias, else "<family>-<variant>".
std::string variant_model_id(std::string_view family_id, const Variant& variant);

// One entry per variant, families then variants in order; featured tiers by run id.
std::vector<CatalogModel> expand_catalog_file(const CatalogFile& file);

}  // namespace ardvex::models
