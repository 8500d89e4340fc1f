#include "commands/config_cmd/config_cmd.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/models_root.hpp"
#include "commands/config_cmd/config_keys.hpp"
#include "common/text_format.hpp"
#include "serve/control.hpp"

namespace ardvex::cli::config_cmd {

namespace {

constexpr std::string_view kMask = "••••";
constexpr std::size_t kMaskShowsTailFrom = 12;

constexpr std::string_view kKeyDefault =
    "  api_key         = {}（/v1/* 强制·品牌默认；可 set api-key generate 换专属）";
constexpr std::string_view kKeyOwn = "  api_key         = {}（/v1/* 强制·专属密钥）";
constexpr std::string_view kModelsDirEnv =
    "  models_dir      = {}（环境变量 ARDVEX_MODELS_DIR 覆盖；优先级高于 config）";
constexpr std::string_view kModelsDirConfig = "  models_dir      = {}（自定义）";
constexpr std::string_view kModelsDirDefault =
    "  models_dir      = {}（默认；`config set models-dir <绝对路径>` 可改）";
constexpr std::string_view kNoProfilesYet = "● {}（尚未显式创建 profile，使用默认）";
constexpr std::string_view kServeRunning =
    "当前 profile「{}」的引擎正在运行（端口 {}）；\n请先停引擎（`ardvex serve stop`）再切换 "
    "profile。若停不下，请重启电脑后再切换。";
constexpr std::string_view kSwitched = "✓ 已切换到 profile {}";
constexpr std::string_view kCreated = "✓ 已创建 profile {0}（`ardvex config profile use {0}` 切换）";

void print_lines(const std::vector<OutputLine>& lines, std::ostream& out, std::ostream& err) {
  for (const OutputLine& line : lines) (line.to_stderr ? err : out) << line.text << '\n';
  out.flush();
  err.flush();
}

std::string shown_key(std::string_view key, bool show_api_key) {
  return show_api_key ? std::string(key) : mask_api_key(key);
}

}  // namespace

std::string mask_api_key(std::string_view key) {
  std::string masked(kMask);
  if (key.size() >= kMaskShowsTailFrom) masked += key.substr(key.size() - 4);
  return masked;
}

std::string_view models_dir_source(const Config& config) {
  if (auto env = platform::env_nonempty(models::kModelsDirEnv);
      env && models::is_absolute_path_text(*env, models::PathFlavor::Posix)) {
    return "env";
  }
  if (config.models_dir) {
    const std::string_view trimmed = trim_unicode_ws(*config.models_dir);
    if (!trimmed.empty() && models::is_absolute_path_text(trimmed, models::PathFlavor::Posix))
      return "config";
  }
  return "default";
}

std::string render_config_json(const Config& c, std::string_view profile, std::string_view path,
                               bool show_api_key) {
  using nlohmann::json;
  json doc = json::object();
  doc["profile"] = profile;
  doc["serve_port"] = c.serve_port;
  doc["download_source"] = c.download_source;
  doc["memory_guard"] = c.memory_guard;
  doc["memory_guard_max_gb"] = c.memory_guard_max_gb ? json(*c.memory_guard_max_gb) : json(nullptr);
  doc["api_key"] = c.api_key ? json(shown_key(*c.api_key, show_api_key)) : json(nullptr);
  doc["image_max_px"] = c.image_max_px;
  doc["idle_unload_minutes"] = c.idle_unload_minutes;
  doc["artifacts_copy_input"] = c.artifacts_copy_input;
  doc["default_models"] = json(c.default_models);
  doc["models_dir"] = c.models_dir ? json(*c.models_dir) : json(nullptr);
  doc["models_dir_effective"] = models::resolve_models_root().string();
  doc["models_dir_source"] = models_dir_source(c);
  doc["accel_mode"] = c.accel_mode;
  doc["path"] = path;
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandResult<> run_config_show(const ShowOptions& options, std::ostream& out) {
  auto config = load_config();
  if (!config) return std::unexpected(CommandError(config.error()));
  auto profile = current_profile_name();
  if (!profile) return std::unexpected(CommandError(profile.error()));
  auto path = config_file_path();
  if (!path) return std::unexpected(CommandError(path.error()));
  const Config& c = *config;
  if (options.json) {
    out << render_config_json(c, *profile, path->string(), options.show_api_key) << '\n';
    out.flush();
    return {};
  }
  out << "profile         = " << *profile << '\n';
  out << "配置文件: " << path->string() << '\n';
  out << "  serve_port      = " << c.serve_port << '\n';
  out << "  download_source = " << c.download_source << '\n';
  out << "  memory_guard    = " << c.memory_guard << '\n';
  if (c.memory_guard_max_gb) out << fmt::format("  memory_guard_max_gb = {}\n", *c.memory_guard_max_gb);
  const std::string enforced = shown_key(resolve_server_api_key(c), options.show_api_key);
  out << format_text(c.api_key ? kKeyOwn : kKeyDefault, enforced) << '\n';
  out << "  image_max_px    = " << c.image_max_px << '\n';
  out << "  idle_unload_minutes = " << c.idle_unload_minutes << "（0=关闭）\n";
  out << "  artifacts_copy_input = " << (c.artifacts_copy_input ? "true" : "false")
      << "（false=只引用原文件省硬盘；true=复制做快照）\n";
  out << "  accel_mode      = " << c.accel_mode << "（stable=稳定档·默认零变化；aggressive=加速档·实验）\n";
  const std::string root = models::resolve_models_root().string();
  const std::string_view source = models_dir_source(c);
  const std::string_view line = source == "env"      ? kModelsDirEnv
                                : source == "config" ? kModelsDirConfig
                                                     : kModelsDirDefault;
  out << format_text(line, root) << '\n';
  out.flush();
  return {};
}

CommandResult<> run_config_set(const SetOptions& options, std::ostream& out, std::ostream& err) {
  if (options.migrate && !is_models_dir_key(options.key)) {
    return std::unexpected(CommandError(std::string(kMigrateOnlyModelsDir)));
  }
  if (auto loaded = load_config(); !loaded) return std::unexpected(CommandError(loaded.error()));
  auto change = prepare_config_change(options.key, options.value);
  if (!change) return std::unexpected(std::move(change.error()));
  print_lines(change->lines, out, err);
  // The record is read again under the lock: another setter may have
  // changed a different key since the check above.
  auto saved = update_config([&](Config& config) {
    std::vector<OutputLine> lines;
    change->apply(config, lines);
    print_lines(lines, out, err);
  });
  if (!saved) return std::unexpected(CommandError(saved.error()));
  out << format_text(kKeySet, options.key) << '\n';
  out.flush();
  return {};
}

CommandResult<> run_profile_list(std::ostream& out) {
  auto active = current_profile_name();
  if (!active) return std::unexpected(CommandError(active.error()));
  const std::vector<std::string> names = list_profiles();
  if (names.empty()) {
    out << format_text(kNoProfilesYet, *active) << '\n';
  } else {
    for (const std::string& name : names) out << (name == *active ? "●" : " ") << ' ' << name << '\n';
  }
  out.flush();
  return {};
}

CommandResult<> run_profile_use(std::string_view name, std::ostream& out) {
  if (const auto [running, port] = serve::locate_running_serve(); running) {
    auto active = current_profile_name();
    if (!active) return std::unexpected(CommandError(active.error()));
    return std::unexpected(CommandError(format_text(kServeRunning, *active, port)));
  }
  if (auto switched = switch_active_profile(name); !switched)
    return std::unexpected(CommandError(switched.error()));
  out << format_text(kSwitched, name) << '\n';
  out.flush();
  return {};
}

CommandResult<> run_profile_new(std::string_view name, std::ostream& out) {
  if (auto created = create_profile(name); !created) return std::unexpected(CommandError(created.error()));
  out << format_text(kCreated, name) << '\n';
  out.flush();
  return {};
}

}  // namespace ardvex::cli::config_cmd
