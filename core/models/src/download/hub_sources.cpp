// The hub entry points: HuggingFace with its endpoint race and fallback,
// ModelScope through its one API.
#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ardvex/common/thread_name.hpp"
#include "ardvex/models/hub_download.hpp"

namespace ardvex::models {
namespace {

// Where the endpoint probes post; shared with the detached probe threads,
// which may outlive the chooser.
struct ProbeChannel {
  std::mutex mutex;
  std::condition_variable posted;
  std::optional<std::string> first;
  int ended = 0;
};

void probe_hf_endpoint(std::string endpoint, std::string repo_id, http::AgentSettings settings,
                       std::shared_ptr<ProbeChannel> channel) {
  platform::set_thread_name("hf-endpoint-probe");
  http::Session session(settings);
  http::ReplyHandlers handlers;  // the body is not read
  handlers.on_head = [](const http::ResponseHead&) -> std::optional<std::string> { return "head only"; };
  auto reply = session.get(hf_listing_request(endpoint, repo_id), handlers);
  // Refusing the body after a good head is the success case.
  const bool answered = reply.has_value() || reply.error().kind == http::HttpErrc::Aborted;
  std::lock_guard lock(channel->mutex);
  if (answered && !channel->first) channel->first = std::move(endpoint);
  ++channel->ended;
  channel->posted.notify_all();
}

}  // namespace

std::pair<std::string, std::string> choose_hf_endpoints(const HubEndpoints& endpoints,
                                                        std::string_view repo_id,
                                                        std::chrono::milliseconds limit) {
  http::AgentSettings settings;
  settings.connect_timeout = limit;
  settings.stall_timeout = limit;
  settings.total_timeout = limit;
  auto channel = std::make_shared<ProbeChannel>();
  for (const std::string& endpoint : {endpoints.huggingface, endpoints.hf_mirror}) {
    std::thread(probe_hf_endpoint, endpoint, std::string(repo_id), settings, channel).detach();
  }
  std::unique_lock lock(channel->mutex);
  channel->posted.wait_for(lock, limit, [&] { return channel->first.has_value() || channel->ended == 2; });
  if (channel->first == endpoints.huggingface) return {endpoints.huggingface, endpoints.hf_mirror};
  return {endpoints.hf_mirror, endpoints.huggingface};
}

DownloadResult<void> hf_download(const HubEndpoints& endpoints, std::string_view repo_id,
                                 const std::vector<std::string>& includes, const std::filesystem::path& dest,
                                 const TransferReporter& reporter, const TransferTuning& tuning) {
  return hf_download_at_revision(endpoints, repo_id, "main", includes, dest, reporter, tuning);
}

DownloadResult<void> hf_download_at_revision(const HubEndpoints& endpoints, std::string_view repo_id,
                                             std::string_view revision,
                                             const std::vector<std::string>& includes,
                                             const std::filesystem::path& dest,
                                             const TransferReporter& reporter, const TransferTuning& tuning) {
  const auto [primary, fallback] = choose_hf_endpoints(endpoints, repo_id, tuning.endpoint_probe_limit);
  auto first = download_repo_files(HfRepo(primary, std::string(revision)), repo_id, includes, dest,
                                   reporter.progress, tuning);
  if (first) return {};
  if (is_not_endpoint_related(first.error())) return first;
  const std::string notice =
      fmt::format("从 {} 下载失败（{}），改用 {} 续传…", primary, first.error().context, fallback);
  if (reporter.notice) {
    reporter.notice(notice);
  } else {
    std::fputs((notice + "\n").c_str(), stderr);
  }
  auto second = download_repo_files(HfRepo(fallback, std::string(revision)), repo_id, includes, dest,
                                    reporter.progress, tuning);
  if (second) return {};
  // Unreachable only when neither endpoint answered at all.
  const DownloadErrc kind = first.error().kind == DownloadErrc::Unreachable    ? second.error().kind
                            : second.error().kind == DownloadErrc::Unreachable ? DownloadErrc::Remote
                                                                               : second.error().kind;
  return fail(kind, fmt::format("两个端点都失败：{} → {}；{} → {}", primary, first.error().context, fallback,
                                second.error().context));
}

DownloadResult<void> ms_download(const HubEndpoints& endpoints, std::string_view repo_id,
                                 const std::vector<std::string>& includes, const std::filesystem::path& dest,
                                 const TransferReporter& reporter, const TransferTuning& tuning) {
  return download_repo_files(MsRepo(endpoints.modelscope_api), repo_id, includes, dest, reporter.progress,
                             tuning);
}

}  // namespace ardvex::models
