// Whether a model is installed, and what each store root holds. Curated
// models are judged by their catalog expectations against the files of the
// view directory, where a catalog digest that is still a placeholder (its
// size only an estimate) gives way to what the model's manifest pinned at
// download time; other models by a manifest whose weights view exists, or,
// for older installations, by a folder with main weights. A model counts in
// the first root that lists it. Nothing here writes or takes a store lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_root.hpp"

namespace ardvex::models {

struct InstalledModelEntry {
  std::string name;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> root_code;
  bool operator==(const InstalledModelEntry&) const = default;
};

struct RootWarning {
  std::string label;
  std::string message;
  std::optional<std::string> code;
  bool operator==(const RootWarning&) const = default;
};

struct InstalledListing {
  std::vector<InstalledModelEntry> entries;
  std::vector<RootWarning> warnings;
};

inline constexpr std::string_view kRootConflictText = "盘对不上（身份标记不符·已暂停使用以防写错盘）";
inline constexpr std::string_view kRootUnpluggedText = "未连接（盘未挂载 / 身份标记缺失）";
inline constexpr std::string_view kRootStoreMissingText = "未连接（存储位置不存在·可能已拔出）";
inline constexpr std::string_view kRootReadFailedPrefix = "读取失败：";

bool glob_match(std::string_view pattern, std::string_view name);
// The catalog's expected files with every placeholder digest and estimated
// size replaced by the manifest layer of the same view name. Without a
// manifest in the root the catalog's values stand; an unreadable manifest
// is an error.
ManifestResult<std::vector<ExpectedBlob>> installed_expected_blobs(const std::filesystem::path& root,
                                                                   const CatalogModel& entry);
// The same, given the manifest (or none).
std::vector<ExpectedBlob> pin_expected_blobs_to_manifest(std::span<const ExpectedBlob> blobs,
                                                         const std::optional<Manifest>& manifest);
bool all_expected_blobs_present(const std::filesystem::path& dir, std::span<const ExpectedBlob> blobs);
bool gguf_set_complete(std::span<const std::string> patterns, std::span<const std::string> names,
                       std::span<const ExpectedBlob> blobs, bool needs_projector);
bool manifest_weights_present(const std::filesystem::path& store_path, std::string_view model_id,
                              const Manifest& manifest);

// A catalog entry judged against a given view directory.
bool catalog_entry_installed_in(const CatalogModel& entry, const std::filesystem::path& view_dir);
bool catalog_entry_installed_in(const CatalogModel& entry, std::span<const ExpectedBlob> blobs,
                                const std::filesystem::path& view_dir);
bool is_model_installed(std::string_view model_id);
// The bytes a model takes on disk: its manifest's blobs, each counted once,
// or the files of an older plain folder; none when neither can be read.
std::optional<std::uint64_t> installed_model_bytes(std::string_view model_id);
std::uint64_t manifest_bytes(const Manifest& manifest);

// Catalog entries judged with the store roots resolved once: resolving them
// reads the configuration, and a listing asks about every entry in a row.
class InstalledCheck {
 public:
  InstalledCheck();
  bool installed(const CatalogModel& entry) const;

 private:
  std::vector<std::filesystem::path> usable_roots_;
  std::filesystem::path models_root_;
};

std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::error_code> list_installed_in_root(
    const std::filesystem::path& store_path);
std::vector<InstalledModelEntry> list_installed_in_root_lenient(const std::filesystem::path& store_path,
                                                                const std::optional<std::string>& root_code);
InstalledListing list_installed_everywhere();
// The same over a given root list.
InstalledListing list_installed_over(std::span<const StoreRoot> roots);
std::vector<std::string> catalog_stem_set(std::span<const CatalogModel> catalog);
InstalledListing list_uncatalogued_installed();
std::vector<InstalledModelEntry> list_uncatalogued_in_root(const std::filesystem::path& store_path,
                                                           const std::optional<std::string>& root_code);
// Seconds since the epoch of the manifest's (else the view folder's) mtime.
std::optional<std::uint64_t> locate_model_storage(std::string_view model_id);

}  // namespace ardvex::models
