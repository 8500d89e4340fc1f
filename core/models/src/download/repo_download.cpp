// A repository's selected files, one after another, into a flat folder,
// with a progress ticker beside the loop.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/thread_name.hpp"
#include "ardvex/models/hub_download.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";

DownloadError local_error(std::string text) {
  return {DownloadErrc::NotEndpointRelated, std::move(text)};
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'a' && component[0] <= 'z') || (component[0] >= 'A' && component[0] <= 'Z'));
}

TransferProgress progress_of(const TransferCounters& counters, std::uint64_t total) {
  return {counters.done.load(), total, counters.kept.load()};
}

// Reports the counters every interval until stopped; never after.
class ProgressTicker {
 public:
  ProgressTicker(const ProgressSink& sink, const TransferCounters& counters, std::uint64_t total,
                 std::chrono::milliseconds interval)
      : thread_([this, &sink, &counters, total, interval] {
          platform::set_thread_name("download-progress");
          std::unique_lock lock(mutex_);
          for (;;) {
            if (wake_.wait_for(lock, interval, [this] { return finished_; })) return;
            if (sink) sink(progress_of(counters, total));
          }
        }) {}
  ~ProgressTicker() { stop(); }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace

bool include_pattern_matches(std::string_view pattern, std::string_view name) {
  // Greedy '*' with backtracking to the last star: linear enough for names.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

DownloadResult<std::vector<std::string>> safe_relative_path(std::string_view remote_path) {
  auto unsafe = [&] {
    return std::unexpected(
        local_error(fmt::format("拒绝不安全的远端路径（含 .. / 绝对路径 / 盘符）: {}", remote_path)));
  };
  if (remote_path.empty()) return std::unexpected(local_error(fmt::format("远端路径为空: {}", remote_path)));
  // A leading separator is a root (or, doubled, a share).
  if (remote_path.front() == '/' || remote_path.front() == '\\') return unsafe();
  if (is_drive_prefix(remote_path)) return unsafe();
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= remote_path.size()) {
    const auto sep = remote_path.find_first_of("/\\", start);
    const auto piece =
        remote_path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (piece == "..") return unsafe();
    if (!piece.empty() && piece != ".") components.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (components.empty()) return std::unexpected(local_error(fmt::format("远端路径为空: {}", remote_path)));
  return components;
}

DownloadResult<void> download_repo_files(const RemoteRepo& repo, std::string_view repo_id,
                                         const std::vector<std::string>& includes,
                                         const std::filesystem::path& dest, const ProgressSink& progress,
                                         const TransferTuning& tuning) {
  auto files = [&] {
    http::Session session = http::Agent(tuning.agent).session();
    return repo.list_files(session, repo_id);
  }();
  if (!files) return std::unexpected(std::move(files.error()));

  std::vector<RemoteFile> selected;
  for (auto& file : *files) {
    const auto name = base_name(file.path);
    const bool wanted =
        includes.empty() || std::any_of(includes.begin(), includes.end(), [&](const auto& pattern) {
          return include_pattern_matches(pattern, name);
        });
    if (wanted) selected.push_back(std::move(file));
  }
  if (selected.empty()) {
    return std::unexpected(local_error(fmt::format("仓 {} 无匹配 include {} 的文件（仓内容可能已变）",
                                                   repo_id, fmt::format("[{}]", fmt::join(includes, ", ")))));
  }
  // Files land by base name, and each unfinished one has "<name>.parts"
  // beside it: two selected files must not claim the same local name.
  std::unordered_map<std::string, const RemoteFile*> claimed;
  for (const RemoteFile& file : selected) {
    const std::string name(base_name(file.path));
    for (const std::string& local : {name, name + ".parts"}) {
      const auto [it, fresh] = claimed.emplace(local, &file);
      if (!fresh && base_name(it->second->path) != base_name(file.path)) {
        const RemoteFile& named = base_name(it->second->path) == local ? *it->second : file;
        const RemoteFile& recorded = &named == &file ? *it->second : file;
        return std::unexpected(local_error(fmt::format(
            "仓 {} 里 `{}` 与 `{}` 的续传记录同名（{}）——下载按文件名落盘，两者会撞在一起，拒绝下载", repo_id,
            named.path, recorded.path, local)));
      }
      if (!fresh) {
        return std::unexpected(
            local_error(fmt::format("仓 {} 里有两个同名文件都命中 include：`{}` 与 "
                                    "`{}`——下载按文件名落盘，两份会撞在一起，无从判断该用哪一份",
                                    repo_id, it->second->path, file.path)));
      }
    }
  }

  for (const RemoteFile& file : selected) {
    const auto expected = tuning.expected_sizes.find(base_name(file.path));
    if (expected == tuning.expected_sizes.end() || expected->second == file.size) continue;
    // Another source may list the expected file, so this is the source's fault.
    return std::unexpected(DownloadError{
        DownloadErrc::Remote,
        fmt::format("仓 {} 列出的 {} 大小 {} ≠ 期望 {}（目录或钉定的大小）——未下载，拒绝按列表写盘", repo_id,
                    file.path, file.size, expected->second)});
  }

  std::uint64_t total = 0;
  for (const RemoteFile& file : selected) total += file.size;
  log::info(kLogTarget, fmt::format("HTTP 下载 {}：{} 个文件，共 {:.1f} MB（≤{} 连接分段并发）", repo_id,
                                    selected.size(), static_cast<double>(total) / 1e6, tuning.max_workers));

  TransferCounters counters;
  std::optional<DownloadError> first_error;
  {
    ProgressTicker ticker(progress, counters, total, tuning.progress_interval);
    for (const RemoteFile& file : selected) {
      auto relative = safe_relative_path(file.path);
      if (!relative) {
        first_error = std::move(relative.error());
        break;
      }
      auto done = download_file_ranged(repo, repo_id, file, dest / relative->back(), counters, tuning);
      if (!done) {
        first_error = std::move(done.error());
        break;
      }
    }
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  if (progress) progress(progress_of(counters, total));
  return {};
}

}  // namespace ardvex::models
