#include "ardvex/models/stale_downloads.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/import_install.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/store_leftovers.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_remove.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::reclaim";
constexpr std::string_view kStagingSuffix = ".downloading";

std::vector<std::string> staging_candidates(const fs::path& root) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || entry_ec || !it->is_directory(entry_ec) || entry_ec) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.ends_with(kStagingSuffix) || name.size() == kStagingSuffix.size())
      continue;
    ids.push_back(name.substr(0, name.size() - kStagingSuffix.size()));
  }
  return ids;
}

bool installed_completely(const fs::path& root, std::string_view id) {
  const auto manifest_path = manifest_path_for(root, id);
  if (!manifest_path) return false;
  auto manifest = read_manifest_file(*manifest_path);
  if (!manifest) return false;
  for (const Layer& layer : manifest->layers) {
    if (!entry_exists(blob_path_for(root, ascii_lower(layer.digest)))) return false;
  }
  return true;
}

}  // namespace

void reclaim_stale_downloads(const fs::path& root) {
  (void)finish_interrupted_removals(root);
  sweep_import_staging(root);
  for (const std::string& id : staging_candidates(root)) {
    auto lock = acquire_model_download_lock(root, id);
    if (!lock) continue;
    if (!installed_completely(root, id)) continue;
    const fs::path staging = root / (id + std::string(kStagingSuffix));
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::warn(kLogTarget, fmt::format("回收下载残渣 {} 失败: {}", staging.string(), io_text(ec)));
      continue;
    }
    remove_download_source_notes(root, id);
    (void)remove_pending_digest_marker(root, id);
    log::info(kLogTarget, fmt::format("回收已安装模型 {} 的下载残渣：{}", id, staging.string()));
  }
  sweep_store_leftovers(root);
}

}  // namespace ardvex::models
