#include "commands/config_cmd/config_keys.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <system_error>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/common/web_address.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "common/command_error.hpp"
#include "engine/resolution/store_directory.hpp"

namespace ardvex::cli::config_cmd {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kServePortBad = "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: {}";
constexpr std::string_view kRestartPort =
    "提示：正在运行的引擎需重启（`ardvex serve restart`）后新端口才生效。";
constexpr std::string_view kRestartValue =
    "提示：正在运行的引擎需重启（`ardvex serve restart`）后新值才生效。";
constexpr std::string_view kRestartMode =
    "提示：正在运行的引擎需重启（`ardvex serve restart`）后新档才生效。";
constexpr std::string_view kDownloadSourceBlank = "download-source 不能为空；要用自动请写 `auto`";
constexpr std::string_view kCloudUrlBad = "cloud-url 须为 https（仅 localhost 允许 http）: {}";
constexpr std::string_view kMemoryGuardBad =
    "memory-guard 须为 off / relaxed / balanced / strict / custom，不得为: {}";
constexpr std::string_view kCustomNeedsMax =
    "提示：custom 档需同时 `ardvex config set memory-guard-max-gb <GB>`，否则加载时按 strict 处理。";
constexpr std::string_view kMaxGbBad = "memory-guard-max-gb 须为正数（GB）: {}";
constexpr std::string_view kApiKeyBad =
    "API key 只能含可打印 ASCII 字符（无空格/换行/控制符/中文）；或用 `config set api-key generate` 生成";
constexpr std::string_view kApiKeyCleared = "✓ 已恢复默认密钥（/v1/* 强制「{}」）";
constexpr std::string_view kApiKeyShort =
    "提示：key 较短易被穷举，建议 ≥8 字符，或用 `config set api-key generate` 生成。";
constexpr std::string_view kApiKeySet =
    "✓ API key 已设置：{}\n  之后 /v1/* 只认此 key（Authorization: Bearer 或 x-api-key）；需重启引擎生效。";
constexpr std::string_view kImageMaxBad = "image-max-px 须为 256..=16384 的整数: {}";
constexpr std::string_view kIdleBad = "idle-unload-minutes 须为非负整数（0=关闭）: {}";
constexpr std::string_view kCopyInputBad = "artifacts-copy-input 须为 true/false（on/off、1/0、yes/no）: {}";
constexpr std::string_view kCopyOn =
    "提示：已开启复制——能力执行时会把输入文件拷入受管目录（占硬盘，但原文件移动/删除后仍可回看）。";
constexpr std::string_view kCopyOff =
    "提示：已切回引用——只记原文件路径不复制（省硬盘；原文件移动/删除后回看会断链）。";
constexpr std::string_view kAccelBad = "accel-mode 须为 stable / aggressive: {}";
constexpr std::string_view kAccelAggressive =
    "提示：本机稳定档本已用 GPU（Vulkan），激进档在 Win/Linux 无额外效果。想更快 → NVIDIA 独显装 CUDA "
    "加速后端：`ardvex backends download`。";
constexpr std::string_view kAccelStable = "提示：稳定档 = 现状（非尝鲜用户的默认，零行为变化）。";
constexpr std::string_view kUnknownModel = "未知模型: {}（`ardvex list` 查看精选库；或先 download）";
constexpr std::string_view kWrongCategory = "{} 是「{}」模型，不能作 {} 能力的默认模型";
constexpr std::string_view kDefaultCleared =
    "✓ 已清除 {} 默认模型（接入发 model=default 时回退推荐/最近加载）";
constexpr std::string_view kDefaultSet =
    "提示：接入工具发 model=default 打到 {} 端点时将用 {}（重启引擎或下次请求即生效）。";
constexpr std::string_view kControlChars = "路径含控制字符，拒绝: {}";
constexpr std::string_view kNotAbsolute =
    "models-dir 须为绝对路径（如 /Users/<你>/ardvex-models 或 D:\\ardvex-models）: {}";
constexpr std::string_view kCreateDirFailed = "创建目标目录失败（检查路径/权限/盘符是否存在）: {}";
constexpr std::string_view kNotWritable = "目标目录不可写: {}";
constexpr std::string_view kTestFileLeft = "提示：清理临时测试文件失败（可手动删除 {}）: {}";
constexpr std::string_view kModelsDirSet = "✓ 模型存储位置已设为: {}";
constexpr std::string_view kOldModelsStay =
    "提示：已下载的旧模型仍在原位置 {}，本次仅切换指针、未迁移。\n  要一并迁移，请改用 `ardvex config set "
    "models-dir <路径> --migrate`（自动拷贝→校验→切换→删旧）。";
constexpr std::string_view kRestartModelsDir =
    "提示：正在运行的引擎建议重启（`ardvex serve restart`）以确保后续下载/管理用新位置。";
constexpr std::string_view kModelsDirReset = "✓ 已恢复默认模型存储位置（{}）。";
constexpr std::string_view kCustomModelsStay = "提示：之前自定义位置的模型仍在 {}，不会自动搬回默认位置。";
constexpr std::string_view kEnvOverrides =
    "⚠ 环境变量 ARDVEX_MODELS_DIR={} 已生效、优先级高于 config——本次 config 改动暂不生效，请先 unset "
    "该环境变量。";

OutputLine out_line(std::string text) {
  return {false, std::move(text)};
}

// Decimal digits with an optional leading '+', nothing else, within T.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_positive_finite(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // An infinite limit is no limit at all; the guard's "off" says that.
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

std::optional<bool> parse_bool_word(std::string_view text) {
  const std::string word = ascii_lower(trim_unicode_ws(text));
  for (std::string_view yes : {"true", "on", "1", "yes", "y"}) {
    if (word == yes) return true;
  }
  for (std::string_view no : {"false", "off", "0", "no", "n"}) {
    if (word == no) return false;
  }
  return std::nullopt;
}

bool is_any_of_ci(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (equals_ignore_ascii_case(text, w)) return true;
  }
  return false;
}

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_lossy(text, i);
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return true;
    i += c.length;
  }
  return false;
}

// The models root in force and the variable's value when the variable decides it.
std::optional<std::string> models_dir_env_in_force() {
  auto env = platform::env_nonempty(models::kModelsDirEnv);
  if (env && models::is_absolute_path_text(*env, models::PathFlavor::Posix)) return env;
  return std::nullopt;
}

CommandResult<KeyChange> serve_port_change(std::string_view value) {
  const auto port = parse_unsigned<uint16_t>(value);
  if (!port || *port < 1024) return refuse(kServePortBad, value);
  return KeyChange{{out_line(std::string(kRestartPort))},
                   [p = *port](Config& c, auto&) { c.serve_port = p; }};
}

CommandResult<KeyChange> download_source_change(std::string_view value) {
  if (trim_unicode_ws(value).empty()) return refuse(kDownloadSourceBlank);
  auto chain = parse_download_source(value);
  if (!chain) return std::unexpected(CommandError(chain.error()));
  std::string stored;
  for (DownloadSource s : *chain) {
    if (!stored.empty()) stored += ',';
    stored += download_source_name(s);
  }
  if (stored.empty()) stored = "auto";
  return KeyChange{{}, [stored](Config& c, auto&) { c.download_source = stored; }};
}

CommandResult<KeyChange> cloud_url_change(std::string_view value) {
  if (!value.starts_with("https://") && !is_loopback_http_url(value)) return refuse(kCloudUrlBad, value);
  std::string stored(value);
  while (!stored.empty() && stored.back() == '/') stored.pop_back();
  return KeyChange{{}, [stored](Config& c, auto&) { c.cloud_url = stored; }};
}

CommandResult<KeyChange> memory_guard_change(std::string_view value) {
  const std::string mode = ascii_lower(value);
  if (mode != "off" && mode != "relaxed" && mode != "balanced" && mode != "strict" && mode != "custom") {
    return refuse(kMemoryGuardBad, value);
  }
  return KeyChange{{}, [mode](Config& c, std::vector<OutputLine>& lines) {
                     c.memory_guard = mode;
                     if (mode == "custom" && !c.memory_guard_max_gb)
                       lines.push_back(out_line(std::string(kCustomNeedsMax)));
                   }};
}

CommandResult<KeyChange> max_gb_change(std::string_view value) {
  const auto gb = parse_positive_finite(value);
  if (!gb) return refuse(kMaxGbBad, value);
  return KeyChange{{}, [v = *gb](Config& c, auto&) { c.memory_guard_max_gb = v; }};
}

CommandResult<KeyChange> api_key_change(std::string_view value) {
  const std::string_view trimmed = trim_unicode_ws(value);
  if (trimmed.empty() || is_any_of_ci(trimmed, {"none", "off"})) {
    return KeyChange{{out_line(format_text(kApiKeyCleared, fallback_api_key()))},
                     [](Config& c, auto&) { c.api_key.reset(); }};
  }
  std::vector<OutputLine> lines;
  std::string key;
  if (equals_ignore_ascii_case(trimmed, "generate")) {
    key = generate_api_key();
  } else {
    for (char ch : trimmed) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x21 || c > 0x7E) return refuse(kApiKeyBad);
    }
    key = std::string(trimmed);
    if (key.size() < 8) lines.push_back(out_line(std::string(kApiKeyShort)));
  }
  lines.push_back(out_line(format_text(kApiKeySet, key)));
  return KeyChange{std::move(lines), [key](Config& c, auto&) { c.api_key = key; }};
}

CommandResult<KeyChange> image_max_change(std::string_view value) {
  const auto px = parse_unsigned<uint32_t>(value);
  if (!px || *px < 256 || *px > 16384) return refuse(kImageMaxBad, value);
  return KeyChange{{out_line(std::string(kRestartValue))},
                   [v = *px](Config& c, auto&) { c.image_max_px = v; }};
}

CommandResult<KeyChange> idle_change(std::string_view value) {
  const auto minutes = parse_unsigned<uint32_t>(value);
  if (!minutes) return refuse(kIdleBad, value);
  return KeyChange{{out_line(std::string(kRestartValue))},
                   [v = *minutes](Config& c, auto&) { c.idle_unload_minutes = v; }};
}

CommandResult<KeyChange> copy_input_change(std::string_view value) {
  const auto copy = parse_bool_word(value);
  if (!copy) return refuse(kCopyInputBad, value);
  return KeyChange{{out_line(std::string(*copy ? kCopyOn : kCopyOff))},
                   [v = *copy](Config& c, auto&) { c.artifacts_copy_input = v; }};
}

CommandResult<KeyChange> accel_change(std::string_view value) {
  const std::string mode = ascii_lower(trim_unicode_ws(value));
  if (mode != "stable" && mode != "aggressive") return refuse(kAccelBad, value);
  return KeyChange{
      {}, [mode](Config& c, std::vector<OutputLine>& lines) {
        c.accel_mode = mode;
        lines.push_back(out_line(std::string(is_aggressive_accel_mode(c) ? kAccelAggressive : kAccelStable)));
        lines.push_back(out_line(std::string(kRestartMode)));
      }};
}

CommandResult<KeyChange> models_dir_change(std::string_view value) {
  auto target = check_models_dir_value(value);
  if (!target) return std::unexpected(std::move(target.error()));
  const fs::path before = models::resolve_models_root();
  std::vector<OutputLine> lines;
  if (*target) {
    const fs::path dir(**target);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      return std::unexpected(CommandError(ec.message()).wrap(format_text(kCreateDirFailed, dir.string())));
    if (auto tested = run_write_test(dir, lines); !tested) return std::unexpected(std::move(tested.error()));
    lines.push_back(out_line(format_text(kModelsDirSet, dir.string())));
    if (before != dir) lines.push_back(out_line(format_text(kOldModelsStay, before.string())));
    lines.push_back(out_line(std::string(kRestartModelsDir)));
  } else {
    const fs::path default_root = models::default_models_root();
    lines.push_back(out_line(format_text(kModelsDirReset, default_root.string())));
    if (before != default_root) lines.push_back(out_line(format_text(kCustomModelsStay, before.string())));
  }
  if (auto env = models_dir_env_in_force()) lines.push_back({true, format_text(kEnvOverrides, *env)});
  return KeyChange{std::move(lines), [stored = *target](Config& c, auto&) { c.models_dir = stored; }};
}

// "default-<task>-model" with one of the four tasks; nothing otherwise.
std::optional<std::string> default_model_task(std::string_view key) {
  constexpr std::string_view prefix = "default-";
  constexpr std::string_view suffix = "-model";
  if (key.size() <= prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view task = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  if (!resolution::parse_task_kind(task)) return std::nullopt;
  return std::string(task);
}

bool category_suits_task(resolution::Category category, resolution::Category task) {
  if (task == resolution::Category::Chat)
    return category == resolution::Category::Chat || category == resolution::Category::CodeAgent;
  return category == task;
}

CommandResult<KeyChange> default_model_change(const std::string& task, std::string_view value) {
  const std::string_view trimmed = trim_unicode_ws(value);
  if (trimmed.empty() || is_any_of_ci(trimmed, {"none", "off"})) {
    return KeyChange{{out_line(format_text(kDefaultCleared, task))},
                     [task](Config& c, auto&) { c.default_models.erase(task); }};
  }
  const models::CatalogModel* model = models::find_catalog_model(trimmed);
  if (!model) return refuse(kUnknownModel, trimmed);
  const resolution::CatalogEntry entry = resolution::catalog_entry_of(*model, trimmed);
  if (!category_suits_task(entry.category, *resolution::parse_task_kind(task))) {
    return refuse(kWrongCategory, entry.run_id, resolution::task_display_label(entry.category), task);
  }
  return KeyChange{{out_line(format_text(kDefaultSet, task, entry.run_id))},
                   [task, id = entry.run_id](Config& c, auto&) { c.default_models[task] = id; }};
}

}  // namespace

bool is_models_dir_key(std::string_view key) {
  return key == "models-dir" || key == "models_dir";
}

std::string generate_api_key() {
  return "ardx-" + generate_random_hex_id();
}

CommandResult<std::optional<std::string>> check_models_dir_value(std::string_view value) {
  const std::string_view trimmed = trim_unicode_ws(value);
  if (trimmed.empty() || is_any_of_ci(trimmed, {"none", "off", "default"}))
    return std::optional<std::string>{};
  if (has_control_char(value)) return refuse(kControlChars, value);
  if (!models::is_absolute_path_text(trimmed, models::PathFlavor::Posix)) return refuse(kNotAbsolute, value);
  return std::optional<std::string>(std::string(trimmed));
}

CommandResult<> run_write_test(const fs::path& dir, std::vector<OutputLine>& lines) {
  const fs::path probe = dir / fmt::format(".ardvex-write-test.{}", platform::current_pid());
  auto file = platform::create_new_file(probe, 0600);
  std::error_code failure;
  if (!file) {
    failure = file.error();
  } else {
    failure = platform::write_all(*file, "ok");
    if (!failure) failure = file->close();
  }
  if (failure) {
    std::error_code ignored;
    if (file) fs::remove(probe, ignored);
    return std::unexpected(CommandError(failure.message()).wrap(format_text(kNotWritable, dir.string())));
  }
  std::error_code ec;
  fs::remove(probe, ec);
  if (ec) lines.push_back({true, format_text(kTestFileLeft, probe.string(), ec.message())});
  return {};
}

CommandResult<KeyChange> prepare_config_change(std::string_view key, std::string_view value) {
  if (key == "serve-port" || key == "serve_port") return serve_port_change(value);
  if (key == "download-source" || key == "download_source") return download_source_change(value);
  if (key == "cloud-url" || key == "cloud_url") return cloud_url_change(value);
  if (key == "memory-guard" || key == "memory_guard") return memory_guard_change(value);
  if (key == "memory-guard-max-gb" || key == "memory_guard_max_gb") return max_gb_change(value);
  if (key == "api-key" || key == "api_key") return api_key_change(value);
  if (key == "image-max-px" || key == "image_max_px") return image_max_change(value);
  if (key == "idle-unload-minutes" || key == "idle_unload_minutes") return idle_change(value);
  if (key == "artifacts-copy-input" || key == "artifacts_copy_input") return copy_input_change(value);
  if (is_models_dir_key(key)) return models_dir_change(value);
  if (key == "accel-mode" || key == "accel_mode") return accel_change(value);
  if (auto task = default_model_task(key)) return default_model_change(*task, value);
  return refuse(kUnknownKey, key);
}

}  // namespace ardvex::cli::config_cmd
