// The head fetch of the remote probe: one ranged GET for the first bytes of
// the target's file, the body cut off once enough has arrived.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "ardvex/common/utf8.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/models/remote_probe.hpp"

namespace ardvex::models {
namespace {

// The most a head buffer reserves ahead of the bytes arriving.
constexpr std::uint64_t kReserveLimit = kProbeHeadBytesLarge;

std::optional<std::uint64_t> content_range_total(const http::ResponseHead& head) {
  const auto value = head.header("content-range");
  if (!value) return std::nullopt;
  const auto slash = value->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string_view text = trim_unicode_ws(std::string_view(*value).substr(slash + 1));
  std::uint64_t total = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return total;
}

// One ranged GET. `request_failed` marks failures before a usable reply
// (transport, error status, a refused address): the ones that another
// HuggingFace endpoint might not have.
struct Fetched {
  ProbeResult<RemoteHead> head;
  bool request_failed = false;
};

Fetched ranged_get(const http::AgentSettings& agent, http::Request request, std::uint64_t n,
                   std::string_view file_name) {
  request.headers.emplace_back("Range", fmt::format("bytes=0-{}", n == 0 ? 0 : n - 1));
  RemoteHead out;
  long status = 0;
  bool body_accepted = false;
  bool enough = false;
  http::ReplyHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> std::optional<std::string> {
    status = head.status;
    if (status != 206) return "not a partial reply";
    out.total_size = content_range_total(head);
    out.bytes.reserve(static_cast<std::size_t>(std::min(n, kReserveLimit)));
    body_accepted = true;
    if (n == 0) {
      enough = true;
      return "nothing wanted";
    }
    return std::nullopt;
  };
  handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
    const std::uint64_t room = n - out.bytes.size();
    out.bytes.append(chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()))));
    if (out.bytes.size() < n) return std::nullopt;
    enough = true;
    return "head complete";
  };
  http::Session session(agent);
  auto reply = session.get(request, handlers);
  if (reply || enough) return {std::move(out)};
  if (status != 0 && status != 206) {
    return {fail(
        ProbeErrc::NoRange,
        fmt::format("远端不支持 Range 分段（HTTP {}），无法只取头部字节。请先下载后本地探测：ardvex probe "
                    "<本地 .gguf 路径>",
                    status))};
  }
  if (body_accepted) {
    return {
        fail(ProbeErrc::Read, fmt::format("读取头部字节失败（{}）: {}", file_name, reply.error().context))};
  }
  return {fail(ProbeErrc::Fetch, std::move(reply.error().context)), true};
}

}  // namespace

http::AgentSettings guarded_agent(std::shared_ptr<const net::AddressGuard> guard) {
  http::AgentSettings settings = download_agent_settings();
  settings.max_redirects = 0;
  settings.guard = std::move(guard);
  return settings;
}

http::Request build_remote_file_request(const ProbeTarget& target, std::optional<std::string_view> revision,
                                        std::string_view endpoint) {
  switch (target.source) {
    case ProbeSource::ModelScope:
      return MsRepo(std::string(endpoint))
          .file_request(target.repo, target.path, revision.value_or("master"));
    case ProbeSource::HuggingFace:
      return hf_file_request_at_revision(endpoint, target.repo, target.path, revision.value_or(""));
    case ProbeSource::Direct:
      break;
  }
  http::Request request;
  request.url = target.url.value_or("");
  return request;
}

ProbeResult<RemoteHead> fetch_remote_head(const ProbeTarget& target, std::uint64_t n,
                                          const ProbeSettings& settings) {
  const std::optional<std::string_view> revision =
      target.revision ? std::optional<std::string_view>(*target.revision) : std::nullopt;
  const auto request_failure = [&](const ProbeError& cause) {
    return fail(ProbeErrc::Fetch, fmt::format("远程取头部失败（{}）: {}", target.file_name, cause.context));
  };
  if (target.source != ProbeSource::HuggingFace) {
    const bool direct = target.source == ProbeSource::Direct;
    const http::AgentSettings agent = direct ? guarded_agent(settings.guard) : download_agent_settings();
    Fetched got =
        ranged_get(agent, build_remote_file_request(target, revision, settings.endpoints.modelscope_api), n,
                   target.file_name);
    if (got.request_failed) return request_failure(got.head.error());
    return std::move(got.head);
  }
  const auto [primary, fallback] =
      choose_hf_endpoints(settings.endpoints, target.repo, settings.endpoint_probe_limit);
  Fetched first = ranged_get(download_agent_settings(), build_remote_file_request(target, revision, primary),
                             n, target.file_name);
  if (!first.request_failed) return std::move(first.head);
  Fetched second = ranged_get(download_agent_settings(),
                              build_remote_file_request(target, revision, fallback), n, target.file_name);
  if (!second.request_failed) return std::move(second.head);
  return fail(ProbeErrc::Fetch,
              fmt::format("远程取头部失败（{}）：{} → {}；已改试 {}: {}", target.file_name, primary,
                          first.head.error().context, fallback, second.head.error().context));
}

}  // namespace ardvex::models
