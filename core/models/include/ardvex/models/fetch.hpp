// Download of a curated catalog model into the store: the catalog checks
// (fail-closed without expected files), the store root, the locks, a space
// booking, each parts group from its hub sources into a staging folder, the
// staging folder completed from blobs the store already holds, verification
// of every file, then the ingest. Nothing reaches the store unverified. A
// failed transfer keeps its partial files for a resume; a failed
// verification throws them away. One download per model and root at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct FetchOptions {
  std::optional<std::string> target;  // volume code or label, as `--to` gives it
};

// A caller's hooks; each may be empty.
struct FetchReporter {
  std::function<void(const std::filesystem::path& root, std::string_view root_code)> placed;
  // Where the transfer of the group being downloaded stands.
  ProgressSink transfer_progress;
  // A line for the user during the transfer; standard error when empty.
  NoticeSink transfer_notice;
  std::function<void()> verifying;
};

inline constexpr std::string_view kNotInCatalogText = "精选库无此模型: {}（用 `ardvex list` 查看）";
inline constexpr std::string_view kNotDownloadableText = "{} 暂不可下载（未就绪或已从目录移除：{}）";

// The catalog entry a download of `model_id` would fetch, or why there is
// none: not in the catalog, not ready, or sources still placeholders.
StoreResult<const CatalogModel*> find_downloadable_model(std::string_view model_id);

// The installed model's view folder.
StoreResult<std::filesystem::path> fetch_model(std::string_view model_id, const FetchOptions& options = {},
                                               const FetchReporter& reporter = {});
StoreResult<std::filesystem::path> locate_model_files(std::string_view model_id,
                                                      const FetchReporter& reporter = {});
// Downloads, then finds the main weights.
StoreResult<std::filesystem::path> locate_downloaded_weights(std::string_view model_id,
                                                             const FetchReporter& reporter = {});

}  // namespace ardvex::models
