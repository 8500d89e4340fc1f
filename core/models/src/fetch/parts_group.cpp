#include "ardvex/models/parts_group.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/store_blobs.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";
constexpr std::string_view kHuggingFace = "huggingface";
constexpr std::string_view kModelScope = "modelscope";

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string> usable_providers(std::span<const DownloadSource> sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) {
    if (is_usable_source(s)) out.push_back(s.provider);
  }
  return out;
}

bool digest_pins_content(const ExpectedBlob& blob) {
  return is_sha256_hex_digest(ascii_lower(blob.sha256)) && !is_placeholder_digest(blob.sha256);
}

Error<StoreErrc> io_failure(std::string context, const std::error_code& ec) {
  return Error<StoreErrc>{StoreErrc::Io, fmt::format("{}: {}", context, io_text(ec))};
}

}  // namespace

bool is_usable_source(const DownloadSource& source) {
  return (source.provider == kHuggingFace || source.provider == kModelScope) && !trim(source.repo).empty();
}

std::vector<DownloadSource> select_group_sources(std::span<const DownloadSource> sources,
                                                 const DownloadSourceChain& chain) {
  std::vector<DownloadSource> out;
  if (chain.empty()) {
    for (const auto& s : sources) {
      if (is_usable_source(s)) out.push_back(s);
    }
    return out;
  }
  for (const ardvex::DownloadSource provider : chain) {
    for (const auto& s : sources) {
      if (is_usable_source(s) && s.provider == download_source_name(provider)) out.push_back(s);
    }
  }
  return out;
}

std::string no_usable_source_message(std::string_view id, std::size_t index,
                                     std::span<const DownloadSource> sources,
                                     const DownloadSourceChain& chain,
                                     std::string_view download_source_text) {
  const auto usable = usable_providers(sources);
  if (usable.empty()) {
    return fmt::format("{} 部件组 {} 没有可用下载源：目录里这一组没有任何已实现来源（catalog 异常）", id,
                       index);
  }
  std::vector<std::string> suggested;
  for (const ardvex::DownloadSource provider : chain) suggested.emplace_back(download_source_name(provider));
  suggested.insert(suggested.end(), usable.begin(), usable.end());
  return fmt::format(
      "{} 部件组 {} 没有可用下载源：这个模型只有 [{}] 源，而当前 download-source={}。\n"
      "改法二选一：`ardvex config set download-source auto`（按目录源序），或写成回退链 `ardvex config set "
      "download-source {}`",
      id, index, fmt::join(usable, ", "), download_source_text, fmt::join(suggested, ","));
}

void log_source_failure(const DownloadError& error, std::string_view message) {
  if (error.kind == DownloadErrc::Unreachable) {
    log::info(kLogTarget, message);
  } else {
    log::warn(kLogTarget, message);
  }
}

std::optional<std::string> unreachable_sources_text(std::string_view id,
                                                    std::span<const DownloadError> errors,
                                                    std::span<const std::string> source_lines,
                                                    bool resumable) {
  const bool none_reached =
      !errors.empty() && std::all_of(errors.begin(), errors.end(), [](const DownloadError& error) {
        return error.kind == DownloadErrc::Unreachable;
      });
  if (!none_reached) return std::nullopt;
  return fmt::format(fmt::runtime(kHubUnreachableText), errors.size(), id,
                     resumable ? kResumeKeptText : std::string_view(), fmt::join(source_lines, "\n"));
}

fs::path group_source_note_path(const fs::path& root, std::string_view id, std::size_t index) {
  return root / fmt::format("{}.downloading.g{}.source", id, index);
}

void remove_group_source_notes(const fs::path& root, std::string_view id, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::error_code ignored;
    fs::remove(group_source_note_path(root, id, i), ignored);
  }
}

std::string source_note_text(const DownloadSource& source) {
  return fmt::format("{}\t{}", source.provider, trim(source.repo));
}

StoreResult<void> download_parts_group(const fs::path& root, std::string_view id, std::size_t index,
                                       std::span<const DownloadSource> sources,
                                       std::span<const ExpectedBlob> missing, const fs::path& staging,
                                       const TransferReporter& reporter, const SourceRevisions& revisions) {
  const fs::path note_path = group_source_note_path(root, id, index);
  std::vector<std::string> include;
  TransferTuning tuning;
  bool all_pinned = true;
  for (const auto& blob : missing) {
    include.emplace_back(expected_blob_file_name(blob));
    if (blob.size != 0) tuning.expected_sizes.emplace(include.back(), blob.size);
    if (digest_pins_content(blob)) {
      tuning.pinned_digests.emplace(include.back(), ascii_lower(blob.sha256));
    } else {
      all_pinned = false;
    }
  }
  const HubEndpoints endpoints = hub_endpoints_from_env();
  std::vector<std::string> failures;
  std::vector<DownloadError> errors;
  for (const DownloadSource& source : sources) {
    const std::string note = source_note_text(source);
    const std::string repo(trim(source.repo));
    auto recorded = platform::read_whole_file(note_path);
    std::error_code ec;
    if (recorded && *recorded == note) {
      fs::create_directories(staging, ec);
      if (ec) return std::unexpected(io_failure(fmt::format("建下载临时目录 {} 失败", staging.string()), ec));
    } else {
      // Bytes of a pinned digest are the same on every source: they stay
      // and resume from this one.
      for (const std::string& name : include) {
        if (tuning.pinned_digests.contains(name)) continue;
        std::error_code ignored;
        fs::remove(staging / name, ignored);
        fs::remove(staging / (name + ".parts"), ignored);
      }
      fs::create_directories(staging, ec);
      if (ec) return std::unexpected(io_failure(fmt::format("建下载临时目录 {} 失败", staging.string()), ec));
      if (auto written = atomic_write_file(note_path, note); !written) {
        return std::unexpected(
            with_context(fmt::format("写下载源记录 {} 失败", note_path.string()), written.error()));
      }
    }
    std::vector<std::string> quoted;
    for (const auto& name : include) quoted.push_back(fmt::format("\"{}\"", name));
    log::info(kLogTarget, fmt::format("下载 {} 部件组 {}:{}/{}（needed {} 件·include [{}]）", id, index,
                                      source.provider, repo, missing.size(), fmt::join(quoted, ", ")));
    DownloadResult<void> done;
    if (source.provider == kHuggingFace) {
      const auto pinned = revisions.find(note);
      done = pinned == revisions.end() ? hf_download(endpoints, repo, include, staging, reporter, tuning)
                                       : hf_download_at_revision(endpoints, repo, pinned->second, include,
                                                                 staging, reporter, tuning);
    } else if (source.provider == kModelScope) {
      done = ms_download(endpoints, repo, include, staging, reporter, tuning);
    } else {
      return fail(StoreErrc::Refused,
                  fmt::format("未实现下载 provider: {}（仅 modelscope/huggingface）", source.provider));
    }
    if (done) return {};
    log_source_failure(done.error(),
                       fmt::format("{} 部件组 {} 源 {} 下载失败：{}", id, index, repo, done.error().context));
    failures.push_back(fmt::format("源 {}：{}", repo, done.error().context));
    errors.push_back(std::move(done.error()));
  }
  // Another source's run drops the unpinned partial files.
  const bool resumable = all_pinned || sources.size() <= 1;
  if (auto unreachable = unreachable_sources_text(id, errors, failures, resumable))
    return fail(StoreErrc::Io, std::move(*unreachable));
  return fail(StoreErrc::Io, fmt::format("部件组 {} 所有下载源（{} 个）均失败：\n{}", index, sources.size(),
                                         fmt::join(failures, "\n")));
}

StoreResult<void> assemble_staging_from_store(const fs::path& root, std::string_view id,
                                              const fs::path& staging,
                                              std::span<const ExpectedBlob> expected_blobs) {
  for (const ExpectedBlob& blob : expected_blobs) {
    const std::string name(expected_blob_file_name(blob));
    const fs::path staged = staging / name;
    const fs::path stored = blob_path_for(root, ascii_lower(blob.sha256));
    if (is_sha256_hex_digest(ascii_lower(blob.sha256)) && entry_exists(stored)) {
      std::error_code ec;
      fs::remove(staged, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(io_failure(fmt::format("{} 清 tmp 旧文件 {} 失败", id, name), ec));
      }
      if (auto linked = link_or_copy(stored, staged)) {
        return std::unexpected(io_failure(fmt::format("{} 读取已装文件 {} 失败", id, name), linked));
      }
      continue;
    }
    if (!entry_exists(staged)) {
      return fail(StoreErrc::NotFound, fmt::format("{} 装配缺 blob {}（既不在 store 也未下载到）", id, name));
    }
  }
  return {};
}

}  // namespace ardvex::models
