#include "commands/engine_cmd/engine_cmd.hpp"

#include <nlohmann/json.hpp>

#include "serve/control.hpp"
#include "serve/pidfile.hpp"

namespace ardvex::cli::engine_cmd {

namespace {

constexpr std::string_view kConfigUnreadable = "⚠️ 配置读取失败：";
constexpr std::string_view kShowingDefaults = "  （下方按默认值展示；请修复或删除 config.toml 后重试）";
constexpr std::string_view kStatusTitle = "本地引擎接入授权（运行 ≠ 授权）";
constexpr std::string_view kLocalAllowed = "✅ 允许（serve 启动时广播端点供 mirelle 发现）";
constexpr std::string_view kLocalForbidden = "🚫 禁止（mirelle 无法发现接入）";
constexpr std::string_view kLanOn = "✅ 开（serve 绑 0.0.0.0，同网段可访问）";
constexpr std::string_view kLanOff = "仅本机（绑 127.0.0.1）";
constexpr std::string_view kNoBroadcastRunning =
    "  握手端点：无（serve 在运行但未广播 · 试 `ardvex serve restart`）";
constexpr std::string_view kNoBroadcastStopped = "  握手端点：无（serve 未运行 · `ardvex serve` 启动后广播）";
constexpr std::string_view kNoBroadcastForbidden = "  握手端点：无（本机接入已禁止）";
constexpr std::string_view kAllowOff =
    "🚫 已禁止本机应用接入，并立即撤销握手端点（mirelle 将无法发现本地引擎）。";
constexpr std::string_view kAllowOn = "✅ 已允许本机应用接入本地引擎。";
constexpr std::string_view kBroadcastNow = "   已即时广播接入端点（供 mirelle 零配置发现）。";
constexpr std::string_view kBroadcastNeedsRestart =
    "   serve 正在运行：请 `ardvex serve restart` 以广播接入端点（供 mirelle 发现）。";
constexpr std::string_view kBroadcastNextStart = "   下次 `ardvex serve` 启动时自动广播接入端点。";
constexpr std::string_view kExposeOff = "🚫 已关闭局域网暴露：serve 仅绑定 127.0.0.1（仅本机）。";
constexpr std::string_view kExposeOn = "✅ 已开启局域网暴露：serve 将绑定 0.0.0.0（同网段设备可访问）。";
constexpr std::string_view kExposeRisk =
    "   ⚠️ 暴露到网络有风险，请确保处于可信网络、并已设置专属 api_key。";
constexpr std::string_view kExposeNeedsRestart =
    "   serve 正在运行：改动需 `ardvex serve restart` 重新绑定后生效。";

}  // namespace

bool serve_control_reachable() {
  return serve::read_live_pidfile().has_value();
}

std::string render_engine_status_json(const Config& config, const std::optional<Endpoint>& endpoint,
                                      bool serve_running) {
  using nlohmann::json;
  json doc = json::object();
  doc["allow_local_access"] = config.allow_local_access;
  doc["expose_lan"] = config.expose_lan;
  doc["serve_running"] = serve_running;
  doc["endpoint"] = endpoint ? json{{"base_url", endpoint->base_url},
                                    {"profile", endpoint->profile},
                                    {"expose_lan", endpoint->expose_lan},
                                    {"running", endpoint->running}}
                             : json(nullptr);
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

CommandResult<> run_engine_status(bool json, std::ostream& out) {
  Config config = default_config();
  if (auto loaded = load_config()) {
    config = std::move(*loaded);
  } else if (!json) {
    out << kConfigUnreadable << loaded.error().context << '\n' << kShowingDefaults << '\n';
  }
  const std::optional<Endpoint> endpoint = read_endpoint_file();
  const bool running = serve_control_reachable();
  if (json) {
    out << render_engine_status_json(config, endpoint, running) << '\n';
    out.flush();
    return {};
  }
  out << kStatusTitle << '\n';
  out << "  本机接入：" << (config.allow_local_access ? kLocalAllowed : kLocalForbidden) << '\n';
  out << "  局域网暴露：" << (config.expose_lan ? kLanOn : kLanOff) << '\n';
  if (endpoint && endpoint->running) {
    out << "  握手端点：" << endpoint->base_url << " · profile=" << endpoint->profile << '\n';
  } else if (config.allow_local_access) {
    out << (running ? kNoBroadcastRunning : kNoBroadcastStopped) << '\n';
  } else {
    out << kNoBroadcastForbidden << '\n';
  }
  out.flush();
  return {};
}

CommandResult<> run_engine_allow(bool on, std::ostream& out) {
  auto saved = update_config([on](Config& c) { c.allow_local_access = on; });
  if (!saved) return std::unexpected(CommandError(saved.error()));
  if (!on) {
    remove_endpoint_file();
    out << kAllowOff << '\n';
    out.flush();
    return {};
  }
  out << kAllowOn << '\n';
  if (serve_control_reachable()) {
    const auto published = serve::request_endpoint_rebroadcast();
    out << (published && *published ? kBroadcastNow : kBroadcastNeedsRestart) << '\n';
  } else {
    out << kBroadcastNextStart << '\n';
  }
  out.flush();
  return {};
}

CommandResult<> run_engine_expose(bool on, std::ostream& out) {
  auto saved = update_config([on](Config& c) { c.expose_lan = on; });
  if (!saved) return std::unexpected(CommandError(saved.error()));
  if (on) {
    out << kExposeOn << '\n' << kExposeRisk << '\n';
  } else {
    out << kExposeOff << '\n';
  }
  if (serve_control_reachable()) out << kExposeNeedsRestart << '\n';
  out.flush();
  return {};
}

}  // namespace ardvex::cli::engine_cmd
