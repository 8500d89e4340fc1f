#include "serve/control.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "ardvex/common/config.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/endpoint.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/error_context.hpp"
#include "common/text_format.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "serve/control/request.hpp"
#include "serve/health_probe.hpp"
#include "serve/http/frame.hpp"
#include "serve/runner.hpp"
#include "serve/runner/handle.hpp"
#include "serve/worker/messages.hpp"
#include "serve_client.hpp"

namespace ardvex::serve {

using cli::format_text;
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStopWait = 8s;
constexpr auto kStopPause = 150ms;
constexpr auto kRestartWait = 15s;
// Starts a restart tries before it reports that the new engine exited.
constexpr int kRestartStarts = 3;
constexpr auto kRestartPause = 200ms;
constexpr auto kLoadPollDeadline = 1200s;
constexpr auto kLoadPollPause = 800ms;

constexpr std::string_view kNotRunningStartFirstText = "引擎未运行（先 `ardvex serve`）";
// Without a live pid file of this data root, whatever listens on the port
// is not this profile's engine: another profile's engine or another program.
constexpr std::string_view kPortHeldElsewhereText =
    "端口 {} 被另一个程序占用（不是当前 profile 的 ardvex 引擎）；请关闭该程序，或用 `ardvex config` 改 "
    "serve_port 后重试";
constexpr std::string_view kNotRunningText = "引擎未运行。";
constexpr std::string_view kNoAnswerText = "引擎未响应（可能已停止）。";
constexpr std::string_view kStillStoppingText =
    "引擎仍在停止中（端口 {} 仍响应）；稍后用 `ardvex serve status` 复查";
constexpr std::string_view kStoppedText = "✓ 引擎已停止";
// A refused stop request while the server still answers: the pid file stays.
constexpr std::string_view kStopRefusedText =
    "引擎仍在运行（端口 {}），但停止请求未被接受：{}；稍后用 `ardvex serve status` 复查";
constexpr std::string_view kRestartTimeoutText = "引擎启动超时（端口 {}）；可手动 `ardvex serve` 排查";
// The started server ended before it answered (the port still busy, a bad configuration).
constexpr std::string_view kRestartExitedText =
    "新引擎进程启动后即退出（端口 {}）；可手动 `ardvex serve` 排查";
constexpr std::string_view kRestartedText = "✓ 引擎已重启（端口 {}）";
constexpr std::string_view kSleptText = "✓ 已休眠：已释放模型内存，引擎仍在运行（下次请求自动重载）";
constexpr std::string_view kStatusNotRunningText = "○ 未运行";
constexpr std::string_view kStatusPortHeldText = "○ 未运行 · 端口 {} 被另一个程序占用";
constexpr std::string_view kStatusSleepingText = "● 运行中 · 端口 {} · 休眠（未载入模型）";
constexpr std::string_view kStatusLoadedText = "● 运行中 · 端口 {} · 已载入 {}";
constexpr std::string_view kStatusLoadedBackendText = "● 运行中 · 端口 {} · 已载入 {}（{}）";
constexpr std::string_view kStatusDegradedText =
    "  ⚠ 引擎已降级（反复崩溃或无响应，其它能力仍可用）·建议 `ardvex serve restart`";
constexpr std::string_view kSwitchedText = "✓ 已切换当前模型 → {}";
// JSON carries only UTF-8 text, and no model name or path the engine can
// be asked for is anything else.
constexpr std::string_view kModelNotUtf8Text = "模型名不是有效的 UTF-8 文本，无法交给引擎加载";
constexpr std::string_view kStillLoadingText =
    "模型仍在加载中（大模型加载较慢）；请稍候，或用 `ardvex serve status` 查看进度";
constexpr std::string_view kConfirmTimeoutText =
    "切换后状态确认超时（引擎仍忙）；请用 `ardvex serve status` 查看是否已切换";
constexpr std::string_view kSwitchFailedText = "切换模型失败：{}";
constexpr std::string_view kSwitchIncompleteText = "切换未完成；请重试，或用 `ardvex serve status` 查看";
constexpr std::string_view kSwitchNotAppliedText =
    "切换未生效（当前载入 {}）；请重试，或用 `ardvex serve status` 查看";
constexpr std::string_view kLowMemoryFailureText =
    "切换模型失败：引擎无响应（可能已崩溃或被系统因内存不足终止）。可在设置里关闭引擎后重试、换更小的模型，"
    "或关闭占内存的其他应用后再切换";
constexpr std::string_view kCrashFailureText =
    "切换模型失败：引擎无响应（可能已崩溃，正在自动恢复）。请稍候重试；若持续，可在设置里重启引擎后再试";

constexpr uint64_t kGiBytes = 1073741824ull;

// The data root's pid file, promoting a legacy one, and whether its front
// still runs (holds the lock): only then is its port this profile's engine.
struct FoundPidfile {
  PidInfo info;
  bool ours = false;
};
std::optional<FoundPidfile> find_pidfile() {
  const std::filesystem::path root = resolve_data_root();
  if (auto info = read_pidinfo_at(root)) return FoundPidfile{*info, pidfile_owner_alive_at(root, *info)};
  // A legacy file is promoted only while its server answers.
  if (auto legacy = promote_legacy_pidfile_at(root)) return FoundPidfile{*legacy, true};
  return std::nullopt;
}

// The port another program holds when this profile's engine does not run:
// a stale pid file's port, else the configured one, when anything accepts
// connections there.
std::optional<uint16_t> port_held_elsewhere(const std::optional<FoundPidfile>& stale) {
  if (stale && port_accepts_connections(stale->info.port)) return stale->info.port;
  const uint16_t port = configured_serve_port();
  if (port_accepts_connections(port)) return port;
  return std::nullopt;
}

nlohmann::json parse_object(std::string_view body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

nlohmann::json member_if(const nlohmann::json& object, std::string_view name,
                         bool (nlohmann::json::*is)() const) {
  const auto it = object.find(name);
  if (it != object.end() && ((*it).*is)()) return *it;
  return nullptr;
}

std::string ability_label(const nlohmann::json& current) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"chat", "对话"}, {"embed", "嵌入"},         {"asr", "转写"},
      {"ocr", "识别"},  {"diarize", "说话人分离"}, {"load", "加载模型"},
  };
  const nlohmann::json ability = member_if(current, "ability", &nlohmann::json::is_string);
  if (ability.is_string()) {
    const std::string name = ability.get<std::string>();
    for (const auto& [key, label] : kLabels) {
      if (key == name) return std::string(label);
    }
  }
  return "处理";
}

// A front that holds its lock but does not answer is still starting: its
// runner comes up before it binds, and a `--port 0` start records port 0
// until then. Waits until it answers, reading the port it records, for as
// long as a front waits on its first runner; the front's pid file as it
// stands then.
PidInfo wait_until_front_answers(const PidInfo& info) {
  const std::filesystem::path root = resolve_data_root();
  const auto deadline = Clock::now() + scaled_serve_interval(kHandshakeLimit + kReadyWaitLimit);
  PidInfo current = info;
  while (!probe_serve_port_control(current.port) && pidfile_owner_alive_at(root, current) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(kStopPause);
    if (auto again = read_pidinfo_at(root); again && again->pid == info.pid) current = std::move(*again);
  }
  return current;
}

// The files of a front that ended without removing them (killed, or
// crashed): its pid file, and its endpoint, which would tell other
// applications that it still listens.
void remove_stale_files(uint32_t pid) {
  remove_pidfile_if_owned(pid);
  remove_endpoint_file_if_owned(pid);
}

// Waits while `port` answers the probe, at most `limit`.
void wait_until_silent(uint16_t port, Clock::duration limit, Clock::duration pause) {
  const auto deadline = Clock::now() + limit;
  while (probe_serve_port_control(port) && Clock::now() < deadline) std::this_thread::sleep_for(pause);
}

}  // namespace

uint16_t configured_serve_port() {
  auto config = load_config();
  return config ? config->serve_port : kDefaultServePort;
}

ServeResult<PidInfo> require_live_pidfile() {
  if (auto info = read_live_pidfile()) return *info;
  const std::optional<FoundPidfile> found = find_pidfile();
  if (!found || !found->ours) {
    if (const auto held = port_held_elsewhere(found)) return serve_fail(port_held_elsewhere_text(*held));
  }
  return serve_fail(std::string(kNotRunningStartFirstText));
}

std::string port_held_elsewhere_text(uint16_t port) {
  return format_text(kPortHeldElsewhereText, port);
}

std::pair<bool, uint16_t> locate_running_serve() {
  if (auto info = read_live_pidfile()) return {true, info->port};
  return {false, configured_serve_port()};
}

ServeResult<bool> request_endpoint_rebroadcast() {
  auto info = require_live_pidfile();
  if (!info) return std::unexpected(info.error());
  auto reply = send_admin_request_raw(info->port, info->token, "POST", "/admin/rebroadcast", std::nullopt);
  if (!reply) return std::unexpected(reply.error().error);
  const nlohmann::json body = parse_object(reply->body);
  const nlohmann::json broadcast = member_if(body, "broadcast", &nlohmann::json::is_boolean);
  return broadcast.is_boolean() && broadcast.get<bool>();
}

ServeResult<> stop_serve_engine(std::ostream& out) {
  const std::optional<FoundPidfile> found = find_pidfile();
  // Without a pid file this profile's engine is not running, whatever
  // listens on its port: nothing is sent there, and stopping it is not ours.
  if (!found) {
    out << kNotRunningText << '\n';
    return {};
  }
  // A stale file: its front is gone, and whatever answers on its port now
  // is not ours to stop.
  if (!found->ours) {
    remove_stale_files(found->info.pid);
    out << kNoAnswerText << '\n';
    return {};
  }
  const PidInfo started = wait_until_front_answers(found->info);
  const PidInfo* info = &started;
  auto reply = send_admin_request_raw(info->port, info->token, "POST", "/admin/shutdown", std::nullopt);
  if (!reply) {
    spdlog::debug("引擎无响应，原 pid={}", info->pid);
    // A server that refused the request (a stale token, a busy reply) or is
    // still going down is alive: its pid file must stay so that it can be
    // found and stopped.
    if (!reply.error().answered) wait_until_silent(info->port, kStopWait, kStopPause);
    if (probe_serve_port_control(info->port)) {
      out << format_text(kStopRefusedText, info->port, error_chain_text(reply.error().error)) << '\n';
      return {};
    }
    // A front that still holds its lock keeps its pid file, or nothing
    // could find and stop it once it answers.
    if (wait_until_front_ended(kStopWait)) remove_stale_files(info->pid);
    out << kNoAnswerText << '\n';
    return {};
  }
  wait_until_silent(info->port, kStopWait, kStopPause);
  if (probe_serve_port_control(info->port)) {
    out << format_text(kStillStoppingText, info->port) << '\n';
    return {};
  }
  // Quiet is not gone: the front still holds its lock and port while it
  // winds down, and a start made before it lets go is refused.
  wait_until_front_ended(kStopWait);
  remove_pidfile_if_owned(info->pid);
  out << kStoppedText << '\n';
  return {};
}

ServeResult<> restart_serve_engine(std::ostream& out) {
  uint16_t port = 0;
  if (auto found = find_pidfile(); found && found->ours) {
    port = found->info.port;
  } else {
    port = configured_serve_port();
    if (port_accepts_connections(port)) return serve_fail(port_held_elsewhere_text(port));
  }
  // The stop never fails, and its outcome does not stop the restart.
  (void)stop_serve_engine(out);
  out.flush();

  auto child = cli::start_background_serve(port, cli::ctx::kStartBackgroundEngineFailed);
  if (!child) return std::unexpected(child.error());
  auto new_pid = static_cast<uint32_t>(child->pid());
  const auto deadline = Clock::now() + kRestartWait;
  // The old server can hold its port for a moment after it stops answering,
  // and a new one started in that moment cannot bind it and exits: such a
  // start is tried again while the restart's time lasts.
  int starts_left = kRestartStarts - 1;
  for (;;) {
    if (Clock::now() >= deadline) {
      cli::release_background_serve(std::move(*child));
      return serve_fail(format_text(kRestartTimeoutText, port));
    }
    // Only the server started here counts: an old one still winding down
    // on the same port answers the probe too.
    if (probe_serve_port_control(port)) {
      const std::optional<PidInfo> now = read_pidfile();
      if (now && now->pid == new_pid && now->port == port) {
        cli::release_background_serve(std::move(*child));
        out << format_text(kRestartedText, port) << '\n';
        return {};
      }
    }
    auto ended = child->try_wait();
    if (ended && ended->has_value()) {
      if (starts_left-- <= 0 || probe_serve_port_control(port))
        return serve_fail(format_text(kRestartExitedText, port));
      std::this_thread::sleep_for(kStopPause);
      child = cli::start_background_serve(port, cli::ctx::kStartBackgroundEngineFailed);
      if (!child) return std::unexpected(child.error());
      new_pid = static_cast<uint32_t>(child->pid());
      continue;
    }
    std::this_thread::sleep_for(kRestartPause);
  }
}

ServeResult<> sleep_serve_engine(std::ostream& out) {
  auto info = require_live_pidfile();
  if (!info) return std::unexpected(info.error());
  auto reply = send_admin_request_raw(info->port, info->token, "POST", "/admin/sleep", std::nullopt);
  if (!reply) return std::unexpected(reply.error().error);
  out << kSleptText << '\n';
  return {};
}

StatusView status_view_from_reply(uint16_t port, std::string_view body) {
  const nlohmann::json reply = parse_object(body);
  StatusView view;
  view.running = true;
  view.port = port;
  view.from_pidfile = true;
  view.backend = member_if(reply, "backend", &nlohmann::json::is_string);
  view.loaded = member_if(reply, "loaded", &nlohmann::json::is_string);
  view.loading = member_if(reply, "loading", &nlohmann::json::is_string);
  view.on_cpu = member_if(reply, "on_cpu", &nlohmann::json::is_boolean);
  const auto error = reply.find("load_error");
  view.load_error = error != reply.end() ? *error : nlohmann::json(nullptr);
  const nlohmann::json degraded = member_if(reply, "degraded", &nlohmann::json::is_boolean);
  view.degraded = degraded.is_boolean() && degraded.get<bool>();
  return view;
}

std::string render_serve_status(const StatusView& view, bool json) {
  if (json) return records::write_record_line(records::serve_status_document(view));
  if (!view.running) {
    if (view.held_elsewhere) return format_text(kStatusPortHeldText, *view.held_elsewhere) + "\n";
    return std::string(kStatusNotRunningText) + "\n";
  }
  const uint16_t port = view.port.value_or(0);
  std::string text;
  if (!view.loaded.is_string()) {
    text = format_text(kStatusSleepingText, port);
  } else if (!view.backend.is_string()) {
    text = format_text(kStatusLoadedText, port, view.loaded.get<std::string>());
  } else {
    text = format_text(kStatusLoadedBackendText, port, view.loaded.get<std::string>(),
                       view.backend.get<std::string>());
  }
  text += "\n";
  if (view.degraded) text += std::string(kStatusDegradedText) + "\n";
  return text;
}

void print_serve_status(bool json, std::ostream& out) {
  StatusView view;
  const std::optional<FoundPidfile> found = find_pidfile();
  if (!found || !found->ours) {
    view.from_pidfile = found.has_value();
    view.held_elsewhere = port_held_elsewhere(found);
  } else if (auto reply = send_admin_request_raw(found->info.port, found->info.token, "GET", "/admin/status",
                                                 std::nullopt)) {
    view = status_view_from_reply(found->info.port, reply->body);
  } else {
    view.from_pidfile = true;
  }
  out << render_serve_status(view, json);
}

std::string model_switch_failure_text_with(std::optional<platform::SystemMemory> memory) {
  if (memory && memory->total_bytes > 0) {
    const uint64_t floor = memory->total_bytes < 13 * kGiBytes ? kGiBytes : 3 * kGiBytes;
    if (memory->available_bytes < floor) return std::string(kLowMemoryFailureText);
  }
  return std::string(kCrashFailureText);
}

std::string model_switch_failure_text() {
  return model_switch_failure_text_with(platform::read_system_memory());
}

ServeResult<> load_serve_model(std::string_view model, std::ostream& out) {
  if (!is_valid_utf8(model)) return serve_fail(std::string(kModelNotUtf8Text));
  auto info = require_live_pidfile();
  if (!info) return std::unexpected(info.error());
  const std::string display = resolution::model_display_name(model);
  const std::string body = nlohmann::json{{"model", std::string(model)}}.dump();
  auto reply = send_admin_request_raw(info->port, info->token, "POST", "/admin/load", body);
  if (reply) {
    out << format_text(kSwitchedText, display) << '\n';
    return {};
  }
  if (!reply.error().timed_out) {
    const std::string chain = error_chain_text(reply.error().error);
    spdlog::warn("切换模型失败: {}", chain);
    return serve_fail(friendly_backend_error_message_with(chain, platform::read_system_memory()));
  }

  // Still loading after the long read limit: follow the scheduler instead.
  const auto deadline = Clock::now() + kLoadPollDeadline;
  int failures = 0;
  for (;;) {
    if (Clock::now() >= deadline) {
      if (probe_serve_port_control(info->port)) return serve_fail(std::string(kStillLoadingText));
      return serve_fail(model_switch_failure_text());
    }
    std::this_thread::sleep_for(kLoadPollPause);
    auto sched = send_admin_request_raw(info->port, info->token, "GET", "/admin/sched", std::nullopt);
    if (sched) {
      failures = 0;
      const nlohmann::json state = parse_object(sched->body);
      if (member_if(state, "loading", &nlohmann::json::is_string).is_string()) continue;
      const auto current = state.find("current");
      if (current == state.end() || current->is_null()) break;
      continue;
    }
    if (++failures < 3) continue;
    const std::string text = error_chain_text(sched.error().error);
    if (engine_unreachable_hint(text, std::nullopt) || !probe_serve_port_control(info->port)) {
      return serve_fail(model_switch_failure_text());
    }
  }

  auto status = send_admin_request_raw(info->port, info->token, "GET", "/admin/status", std::nullopt);
  if (!status) {
    spdlog::warn("切换后查状态失败: {}", error_chain_text(status.error().error));
    if (status.error().timed_out && probe_serve_port_control(info->port)) {
      return serve_fail(std::string(kConfirmTimeoutText));
    }
    return serve_fail(model_switch_failure_text());
  }
  const nlohmann::json state = parse_object(status->body);
  const nlohmann::json loaded = member_if(state, "loaded", &nlohmann::json::is_string);
  if (loaded.is_string() && loaded.get<std::string>() == display) {
    out << format_text(kSwitchedText, display) << '\n';
    return {};
  }
  const auto error = state.find("load_error");
  if (error != state.end() && error->is_object()) {
    const nlohmann::json text = member_if(*error, "error", &nlohmann::json::is_string);
    if (text.is_string()) return serve_fail(format_text(kSwitchFailedText, text.get<std::string>()));
  }
  if (!loaded.is_string()) return serve_fail(std::string(kSwitchIncompleteText));
  return serve_fail(format_text(kSwitchNotAppliedText, loaded.get<std::string>()));
}

std::string render_sched_status(bool json, bool running, const nlohmann::json& current,
                                std::optional<uint64_t> queue_len, std::optional<std::string> loading) {
  if (json) {
    const nlohmann::json out = {
        {"current", current},
        {"loading", loading ? nlohmann::json(*loading) : nlohmann::json(nullptr)},
        {"queue_len", queue_len ? nlohmann::json(*queue_len) : nlohmann::json(nullptr)},
        {"running", running},
    };
    return records::write_record_line(out);
  }
  if (!running) return "○ 未运行\n";
  if (loading) return format_text("● 正在切换模型 · {}", *loading) + "\n";
  if (current.is_null()) return queue_len ? "● 空闲\n" : "● 运行中 · 调度未知\n";
  const std::string label = ability_label(current);
  const std::string queue =
      queue_len && *queue_len != 0 ? format_text(" · 队列 {}", *queue_len) : std::string();
  const nlohmann::json model =
      current.is_object() ? member_if(current, "model", &nlohmann::json::is_string) : nlohmann::json(nullptr);
  if (model.is_string()) return format_text("● {}中 · {}{}", label, model.get<std::string>(), queue) + "\n";
  return format_text("● {}中{}", label, queue) + "\n";
}

void print_sched_status(bool json, std::ostream& out) {
  const std::optional<FoundPidfile> found = find_pidfile();
  if (!found || !found->ours) {
    out << render_sched_status(json, false, nullptr, std::nullopt, std::nullopt);
    return;
  }
  const PidInfo& info = found->info;
  auto reply = send_admin_request_raw(info.port, info.token, "GET", "/admin/sched", std::nullopt);
  if (!reply) {
    out << render_sched_status(json, false, nullptr, std::nullopt, std::nullopt);
    return;
  }
  const nlohmann::json state = parse_object(reply->body);
  const auto current = state.find("current");
  std::optional<uint64_t> queue_len;
  if (auto it = state.find("queue_len"); it != state.end() && it->is_number_unsigned()) {
    queue_len = it->get<uint64_t>();
  }
  std::optional<std::string> loading;
  if (auto it = state.find("loading"); it != state.end() && it->is_string()) loading = it->get<std::string>();
  out << render_sched_status(json, true, current != state.end() ? *current : nlohmann::json(nullptr),
                             queue_len, loading);
}

ServeResult<> run_serve_control_command(const ServeSubcommand& command) {
  using Kind = ServeSubcommand::Kind;
  std::ostream& out = std::cout;
  ServeResult<> result;
  switch (command.kind) {
    case Kind::Stop:
      result = stop_serve_engine(out);
      break;
    case Kind::Restart:
      result = restart_serve_engine(out);
      break;
    case Kind::Sleep:
      result = sleep_serve_engine(out);
      break;
    case Kind::Status:
      print_serve_status(command.json, out);
      break;
    case Kind::Load:
      result = load_serve_model(command.model, out);
      break;
    case Kind::Sched:
      print_sched_status(command.json, out);
      break;
  }
  out.flush();
  return result;
}

}  // namespace ardvex::serve
