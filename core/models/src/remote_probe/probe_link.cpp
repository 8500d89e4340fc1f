// Link parsing of the remote probe: scheme, host and path, the hub link
// forms, and the checks that keep a direct link away from internal hosts.
#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/remote_probe.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

std::vector<std::string> split_host_list(std::string_view text) {
  std::vector<std::string> hosts;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view host = text.substr(0, comma);
    if (!host.empty()) hosts.push_back(ascii_lower(host));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return hosts;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string_view last_component(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<std::string_view> split_pieces(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto slash = path.find('/');
    pieces.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

std::string unknown_link_text(std::string_view link, const ProbeHosts& hosts) {
  const std::string ms = hosts.modelscope.empty() ? std::string() : hosts.modelscope.front();
  const std::string hf = hosts.huggingface.empty() ? std::string() : hosts.huggingface.front();
  return fmt::format(
      "无法识别的链接：{}\n支持 "
      "ModelScope（{}/models/<组织>/<仓库>）、HuggingFace（{}/<组织>/<仓库>）网页链接，"
      "或（加 --allow-any-host 后）以 .gguf 结尾的 https 直链。",
      link, ms, hf);
}

ProbeResult<ProbeTarget> hub_link(ProbeSource source, std::string_view link_path,
                                  const ProbeSettings& settings) {
  const bool hf = source == ProbeSource::HuggingFace;
  std::vector<std::string_view> pieces = split_pieces(link_path);
  if (!hf && !pieces.empty() && pieces.front() == "models") pieces.erase(pieces.begin());
  if (pieces.size() < 2) {
    return fail(ProbeErrc::BadLink,
                fmt::format("{} 链接缺少 组织/仓库：{}", hf ? "HuggingFace" : "ModelScope", link_path));
  }
  std::string repo = fmt::format("{}/{}", pieces[0], pieces[1]);
  const auto rest = std::span<const std::string_view>(pieces).subspan(2);
  auto file = split_revision_and_path(rest, "resolve", hf ? "blob" : "file");
  return resolve_probe_target(source, std::move(repo), std::move(file), settings);
}

}  // namespace

std::string_view probe_source_label(ProbeSource source) {
  switch (source) {
    case ProbeSource::ModelScope:
      return "ModelScope";
    case ProbeSource::HuggingFace:
      return "HuggingFace";
    case ProbeSource::Direct:
      break;
  }
  return "直链";
}

ProbeHosts default_probe_hosts() {
  return {split_host_list(ARDVEX_PROBE_MODELSCOPE_HOSTS), split_host_list(ARDVEX_PROBE_HUGGINGFACE_HOSTS)};
}

bool looks_like_http_link(std::string_view text) {
  const std::string_view trimmed = trim_unicode_ws(text);
  return trimmed.starts_with(kHttp) || trimmed.starts_with(kHttps);
}

std::optional<std::pair<std::string, std::string>> split_revision_and_path(
    std::span<const std::string_view> pieces, std::string_view marker, std::string_view other_marker) {
  if (pieces.empty() || (pieces[0] != marker && pieces[0] != other_marker)) return std::nullopt;
  std::size_t at = 1;
  if (at < pieces.size() && pieces[at] == "view") ++at;
  if (at + 1 >= pieces.size()) return std::nullopt;  // no revision, or nothing after it
  std::string path;
  for (std::size_t i = at + 1; i < pieces.size(); ++i) {
    if (i > at + 1) path += '/';
    path += pieces[i];
  }
  return std::pair{std::string(pieces[at]), std::move(path)};
}

ProbeResult<ProbeTarget> parse_probe_link(std::string_view link, bool allow_any_host,
                                          const ProbeSettings& settings) {
  const std::string_view trimmed = trim_unicode_ws(link);
  std::string_view rest;
  bool https = false;
  if (trimmed.starts_with(kHttps)) {
    https = true;
    rest = trimmed.substr(kHttps.size());
  } else if (trimmed.starts_with(kHttp)) {
    rest = trimmed.substr(kHttp.size());
  } else {
    return fail(ProbeErrc::BadLink, fmt::format("链接需以 http:// 或 https:// 开头：{}", trimmed));
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  const std::string_view link_path =
      slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (!https) {
    // Plain http could be rewritten on the way into a redirect to an internal host.
    return fail(ProbeErrc::Refused,
                fmt::format("只接受 https 链接（拒绝明文 http·防中间人改写重定向到内网）：{}", trimmed));
  }
  const std::string lower_host = ascii_lower(host);
  if (contains(settings.hosts.modelscope, lower_host))
    return hub_link(ProbeSource::ModelScope, link_path, settings);
  if (contains(settings.hosts.huggingface, lower_host))
    return hub_link(ProbeSource::HuggingFace, link_path, settings);

  if (!ascii_lower(link_path).ends_with(".gguf")) {
    return fail(ProbeErrc::BadLink, unknown_link_text(trimmed, settings.hosts));
  }
  if (!allow_any_host) {
    return fail(ProbeErrc::Refused,
                "出于安全，默认只探测 ModelScope / HuggingFace 链接。\n"
                "如确需探测任意主机的 .gguf 直链，请加 --allow-any-host（仅对可信来源使用）。");
  }
  if (const auto reason = net::host_literal_forbidden_reason(host)) {
    return fail(ProbeErrc::Refused, fmt::format("拒绝探测该主机（{}·SSRF 防护）：{}", *reason, host));
  }
  ProbeTarget target;
  target.file_name = std::string(last_component(link_path));
  target.url = std::string(trimmed);
  target.source = ProbeSource::Direct;
  target.label = probe_source_label(ProbeSource::Direct);
  return target;
}

}  // namespace ardvex::models
