// The store doctor of one store root: which curated-catalog models present
// in the root miss files in their view folder, which blobs nobody references
// any more, and which relocation records sit in quarantine. Its repair only
// re-links missing view files from blobs already in the root after the
// sweeps of what ended work left. It never downloads and never collects
// orphans: they are reported, each file once, beside what the sweeps keep
// and why; a damaged manifest anywhere skips the orphan report instead of
// guessing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/relocation_quarantine.hpp"
#include "ardvex/models/store_leftovers.hpp"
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
  std::string path;  // relative to the root: the blob or a placement's temporary
};

// Distinct files (a file with several names counted once) and their bytes.
struct FileTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The files below relative paths of a root (folders walked, links not
// followed), each file once, by the path it was met under first.
class DistinctFiles {
 public:
  explicit DistinctFiles(std::filesystem::path root) : root_(std::move(root)) {}
  void add(std::string_view relative);
  void merge(const DistinctFiles& other) { sizes_.insert(other.sizes_.begin(), other.sizes_.end()); }
  // Drops the files `other` holds too.
  void remove(const DistinctFiles& other) {
    for (const auto& [id, size] : other.sizes_) sizes_.erase(id);
  }
  FileTally tally() const;

 private:
  std::filesystem::path root_;
  std::map<platform::FileIdentity, std::uint64_t> sizes_;
};

struct StoreHealthReport {
  std::vector<ModelHealth> models;
  std::optional<std::vector<OrphanBlob>> orphans;
  std::uint64_t orphan_bytes = 0;
  // With the orphans: staging folders that ended imports left and the
  // temporaries of writers that died (path relative to the root, bytes).
  std::vector<std::pair<std::string, std::uint64_t>> leftovers;
  // Orphans and leftovers together, each file once: a killed import's
  // staged copy is also the blob it placed.
  FileTally leftover_tally;
  // With the orphans: what ended installs left and the sweep keeps, and why.
  std::vector<KeptInstallLeftovers> kept;
  FileTally kept_tally;  // their files, each once
  QuarantineListing quarantine;
};

// The relative paths of a report's orphans and leftovers.
std::vector<std::string> leftover_paths(const StoreHealthReport& report);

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
