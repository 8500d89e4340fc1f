#include "ardvex/models/catalog_placeholders.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ardvex::models {

bool is_placeholder_digest(std::string_view sha256) {
  return sha256.size() == 64 && sha256.starts_with(kPlaceholderDigestPrefix);
}

bool is_placeholder_repo(std::string_view repo) {
  const auto slash = repo.find('/');
  return repo.substr(0, slash) == kPlaceholderRepoOwner;
}

bool has_placeholder_repo(const CatalogModel& entry) {
  const auto placeholder = [](const DownloadSource& s) { return is_placeholder_repo(s.repo); };
  if (std::any_of(entry.sources.begin(), entry.sources.end(), placeholder)) return true;
  return std::any_of(entry.parts.begin(), entry.parts.end(), [&](const ModelPart& part) {
    return std::any_of(part.sources.begin(), part.sources.end(), placeholder);
  });
}

bool catalog_entry_downloadable(const CatalogModel& entry) {
  return entry.ready && !has_placeholder_repo(entry);
}

std::string model_not_ready_message(const CatalogModel& entry) {
  return fmt::format(fmt::runtime(kModelNotReadyText), entry.id, entry.note);
}

std::optional<std::string> catalog_placeholder_problem(const CatalogModel& entry) {
  const auto digests = std::count_if(entry.expected_blobs.begin(), entry.expected_blobs.end(),
                                     [](const ExpectedBlob& b) { return is_placeholder_digest(b.sha256); });
  const auto repos = std::count_if(entry.sources.begin(), entry.sources.end(),
                                   [](const DownloadSource& s) { return is_placeholder_repo(s.repo); });
  if (digests == 0 && repos == 0) return std::nullopt;
  return fmt::format(
      "内置目录中 {} 的数据尚为占位值（{} 个文件缺真实 sha256/大小，{} "
      "个下载源缺真实仓库）——须先补全内置目录，"
      "不能下载或校验",
      entry.id, digests, repos);
}

std::optional<std::string> placeholder_repo_problem(const CatalogModel& entry) {
  if (!has_placeholder_repo(entry)) return std::nullopt;
  CatalogModel probe = entry;
  for (const ModelPart& part : entry.parts) {
    for (const DownloadSource& source : part.sources) {
      if (std::find(probe.sources.begin(), probe.sources.end(), source) == probe.sources.end()) {
        probe.sources.push_back(source);
      }
    }
  }
  return catalog_placeholder_problem(probe);
}

}  // namespace ardvex::models
