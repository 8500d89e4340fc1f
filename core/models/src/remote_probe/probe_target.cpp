// Narrowing a hub link to one GGUF file: a named file is checked, a bare
// repository is listed and one file picked from its listing.
#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/ascii.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/models/remote_probe.hpp"

namespace ardvex::models {
namespace {

std::string_view base_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

DownloadResult<std::vector<RemoteFile>> hf_listing_at(std::string_view endpoint, std::string_view repo) {
  http::Session session(download_agent_settings());
  auto body = session.get_text(hf_listing_request(endpoint, repo));
  if (!body) return fail(DownloadErrc::Remote, std::move(body.error().context));
  return parse_hf_listing(repo, *body);
}

ProbeResult<std::vector<RemoteFile>> list_repo(ProbeSource source, const std::string& repo,
                                               const ProbeSettings& settings) {
  if (source == ProbeSource::ModelScope) {
    // The ModelScope listing names its source and repository itself.
    http::Session session(download_agent_settings());
    auto files = MsRepo(settings.endpoints.modelscope_api).list_files(session, repo);
    if (!files) return fail(ProbeErrc::Listing, std::move(files.error().context));
    return std::move(*files);
  }
  const auto [primary, fallback] =
      choose_hf_endpoints(settings.endpoints, repo, settings.endpoint_probe_limit);
  auto first = hf_listing_at(primary, repo);
  if (first) return std::move(*first);
  auto second = hf_listing_at(fallback, repo);
  if (second) return std::move(*second);
  return fail(ProbeErrc::Listing,
              fmt::format("HuggingFace 列文件失败（{}）: 两个端点都失败：{} → {}；{} → {}", repo, primary,
                          first.error().context, fallback, second.error().context));
}

}  // namespace

ProbeResult<RemoteFile> pick_probe_file(std::string_view repo, const std::vector<RemoteFile>& files) {
  std::vector<const RemoteFile*> candidates;
  for (const RemoteFile& file : files) {
    if (ascii_lower(file.path).ends_with(".gguf")) candidates.push_back(&file);
  }
  if (candidates.empty()) return fail(ProbeErrc::Selection, fmt::format("仓库 {} 内未找到 GGUF 文件", repo));
  const auto is_projector = [](const RemoteFile* f) {
    return ascii_lower(base_name(f->path)).find("mmproj") != std::string::npos;
  };
  if (!std::all_of(candidates.begin(), candidates.end(), is_projector))
    std::erase_if(candidates, is_projector);
  if (candidates.size() == 1) return *candidates.front();

  const auto first_part = [](const RemoteFile* f) {
    return base_name(f->path).find("-00001-of-") != std::string::npos;
  };
  const bool split_model = std::any_of(candidates.begin(), candidates.end(), first_part) &&
                           std::all_of(candidates.begin(), candidates.end(), [](const RemoteFile* f) {
                             return base_name(f->path).find("-of-") != std::string::npos;
                           });
  if (split_model) return **std::find_if(candidates.begin(), candidates.end(), first_part);

  std::string list;
  for (const RemoteFile* f : candidates) {
    if (!list.empty()) list += '\n';
    list += "  - " + f->path;
  }
  return fail(ProbeErrc::Selection,
              fmt::format("仓库 {} 内含多个 GGUF，请给出具体文件链接后重试。候选：\n{}", repo, list));
}

ProbeResult<ProbeTarget> resolve_probe_target(ProbeSource source, std::string repo,
                                              std::optional<std::pair<std::string, std::string>> file,
                                              const ProbeSettings& settings) {
  ProbeTarget target;
  target.source = source;
  target.label = probe_source_label(source);
  if (file) {
    auto& [revision, path] = *file;
    if (!ascii_lower(path).ends_with(".gguf")) {
      return fail(ProbeErrc::BadLink,
                  fmt::format("链接指向的不是 GGUF 文件：{}（probe 只探测 .gguf）", path));
    }
    target.revision = std::move(revision);
    target.path = std::move(path);
  } else {
    auto files = list_repo(source, repo, settings);
    if (!files) return std::unexpected(std::move(files.error()));
    auto chosen = pick_probe_file(repo, *files);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    target.path = std::move(chosen->path);
    target.listed_size = chosen->size;
  }
  target.file_name = std::string(base_name(target.path));
  target.repo = std::move(repo);
  return target;
}

}  // namespace ardvex::models
