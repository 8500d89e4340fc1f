// The store doctor of one store root: which curated-catalog models present
// in the root miss files in their view folder, which blobs nobody references
// any more, and which relocation records sit in quarantine. Its repair only
// re-links missing view files from blobs already in the root. It never
// downloads and never deletes: orphans are reported, never collected, and
// a damaged manifest anywhere skips the orphan report instead of guessing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/relocation_quarantine.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct MissingFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool blob_present = false;
  Necessity necessity = Necessity::required;
};

struct ModelHealth {
  std::string id;
  std::vector<MissingFile> missing;
  std::uint64_t missing_bytes = 0;
  bool required_complete = true;
  bool repairable = false;
};

struct OrphanBlob {
  std::string digest;
  std::uint64_t size = 0;
};

struct StoreHealthReport {
  std::vector<ModelHealth> models;
  std::optional<std::vector<OrphanBlob>> orphans;
  std::uint64_t orphan_bytes = 0;
  // With the orphans: staging folders that ended imports left and the
  // temporaries of writers that died (path relative to the root, bytes).
  std::vector<std::pair<std::string, std::uint64_t>> leftovers;
  QuarantineListing quarantine;
};

struct RepairOutcome {
  std::vector<std::pair<std::string, std::uint64_t>> healed;
  std::vector<std::pair<std::string, std::string>> failed;
};

bool doctor_model_present(const std::filesystem::path& root, std::string_view model_id);
StoreResult<StoreHealthReport> check_store_health(const std::filesystem::path& root, bool include_orphans);
RepairOutcome repair_store_views(const std::filesystem::path& root);
bool has_missing_required(const StoreHealthReport& report);

// The same over a given model list and data root.
StoreResult<StoreHealthReport> check_store_health(const std::filesystem::path& root, bool include_orphans,
                                                  std::span<const CatalogModel> models,
                                                  const std::filesystem::path& data_root);
RepairOutcome repair_store_views(const std::filesystem::path& root, std::span<const CatalogModel> models);

}  // namespace ardvex::models
