// One profile's settings, `config.toml` in the active profile's folder.
// Loading checks types only (values are checked by whoever sets them) and
// fails whole on the first bad key; missing keys take their defaults and
// unknown keys are ignored. Saving writes the keys in a fixed order through
// an atomic replace under `config.toml.lock`, so concurrent writers neither
// corrupt the file nor lose each other's changes (use update_config for a
// read-modify-write). The file may hold the API key, so it is private (0600).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex {

enum class ConfigErrc {
  Profile,  // the active profile could not be resolved
  Read,     // "读取配置失败: ..."
  Parse,    // "配置解析失败: ..."
  Write,
  InvalidText,     // a value that TOML cannot hold (not UTF-8); nothing is written
  Busy,            // another process holds config.toml.lock
  DownloadSource,  // one of the three download-source messages
};

template <class T>
using ConfigResult = Result<T, ConfigErrc>;

struct Config {
  uint16_t serve_port = 11520;
  std::string download_source = "auto";
  std::string cloud_url;  // default_config() fills the build's default
  std::string memory_guard = "balanced";
  std::optional<double> memory_guard_max_gb;
  std::optional<std::string> api_key;
  uint32_t image_max_px = 2048;
  uint32_t idle_unload_minutes = 20;
  std::map<std::string, std::string> default_models;  // task -> model id
  bool artifacts_copy_input = false;
  std::optional<std::string> models_dir;
  bool allow_local_access = true;
  bool expose_lan = false;
  std::string accel_mode = "stable";

  bool operator==(const Config&) const = default;
};

enum class DownloadSource { ModelScope, HuggingFace };
// Ordered, without repeats; empty means automatic (each catalog entry's order).
using DownloadSourceChain = std::vector<DownloadSource>;

Config default_config();
ConfigResult<std::filesystem::path> config_file_path();
ConfigResult<Config> load_config();
ConfigResult<void> save_config(const Config& config);
// Load, change and save while holding the lock, so no concurrent change is lost.
ConfigResult<Config> update_config(const std::function<void(Config&)>& change);

// The TOML text save_config writes.
std::string config_to_toml(const Config& config);

ConfigResult<DownloadSourceChain> parse_download_source(std::string_view text);
std::string_view download_source_name(DownloadSource source);
bool is_aggressive_accel_mode(const Config& config);
// The configured key when it is usable (trimmed, printable ASCII without
// spaces), else the fallback key. Never fails.
std::string resolve_server_api_key(const Config& config);
// The key the server enforces when none is configured; a build setting.
std::string_view fallback_api_key();

}  // namespace ardvex
