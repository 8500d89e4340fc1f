#include "ardvex/models/models_root.hpp"

#include "ardvex/common/config.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kTarget = "ardvex_models";
constexpr std::string_view kConfigUnreadable =
    "读取 config 失败，暂用默认模型存储位置；若曾自定义位置，模型可能看似消失——请 `ardvex config show` "
    "核对、修复 config.toml 后重试: ";
constexpr std::string_view kEnvNotAbsolute = "ARDVEX_MODELS_DIR 须为绝对路径，已忽略（防随 CWD 漂移）: ";
constexpr std::string_view kConfigNotAbsolute =
    "config models_dir 非绝对路径（手改 config.toml？），已忽略: ";

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

bool is_absolute_path_text(std::string_view text, PathFlavor flavor) {
  if (flavor == PathFlavor::Posix) return text.starts_with('/');
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (text.size() >= 3 && letter(text[0]) && text[1] == ':' && is_sep(text[2])) return true;
  if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
    // "\\server\share": a server name, a separator and a share name.
    const std::string_view rest = text.substr(2);
    const auto cut = rest.find_first_of("\\/");
    return cut != std::string_view::npos && cut > 0 && cut + 1 < rest.size() && !is_sep(rest[cut + 1]);
  }
  return false;
}

std::filesystem::path default_models_root() {
  return resolve_home_dir() / ".ardvex" / "models";
}

std::filesystem::path resolve_models_root() {
  const auto env = platform::env_nonempty(kModelsDirEnv);
  if (env && is_absolute_path_text(*env, PathFlavor::Posix)) return std::filesystem::path(*env);

  std::optional<std::string> configured;
  if (auto config = load_config()) {
    configured = std::move(config->models_dir);
  } else {
    log::warn(kTarget, std::string(kConfigUnreadable) + config.error().context);
  }
  const std::filesystem::path home = resolve_home_dir();
  if (env) log::warn(kTarget, std::string(kEnvNotAbsolute) + *env);
  if (configured) {
    const std::string_view trimmed = trim_unicode_ws(*configured);
    if (!trimmed.empty()) {
      if (is_absolute_path_text(trimmed, PathFlavor::Posix))
        return std::filesystem::path(std::string(trimmed));
      log::warn(kTarget, std::string(kConfigNotAbsolute) + std::string(trimmed));
    }
  }
  return home / ".ardvex" / "models";
}

}  // namespace ardvex::models
