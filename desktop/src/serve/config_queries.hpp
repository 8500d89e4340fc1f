// Settings through `ardvex config`: readers of `config show --json` (any
// failure gives the empty value), `config set` calls that report the
// program's own refusal, per-model parameters and the dry run of a models
// folder move. Values the user typed always follow "--", so a value that
// starts with "-" stays a value.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex::desktop {

struct ModelsDirSetting {
  std::string effective;
  std::string source = "default";
};

struct MigrationEstimateView {
  std::uint64_t models = 0;
  std::uint64_t bytes = 0;
  std::uint64_t needed = 0;
  std::optional<std::uint64_t> avail;
};

struct ModelParamView {
  std::string key;
  std::string value;
  std::string src = "builtin";
};

// What `api_key` says: unknown (no reading), no custom key, or the key.
struct ApiKeyReading {
  bool known = false;
  std::optional<std::string> key;
};

std::optional<bool> query_artifacts_copy_input_json();
std::optional<ModelsDirSetting> query_models_dir_setting_json();
// The whole 64-bit count: a value past 32 bits must not wrap to 0 ("never").
std::optional<std::uint64_t> query_idle_unload_minutes_json();
std::optional<std::string> query_memory_guard_json();
std::map<std::string, std::string> query_default_models_json();
std::optional<std::string> query_download_source_json();
ApiKeyReading query_config_show_json();
// Nothing as well when the program gives no reply within `limit`.
std::optional<std::uint16_t> query_serve_port_json(
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Readers of one `config show --json` reply.
std::optional<ModelsDirSetting> read_models_dir_setting(const nlohmann::json& reply);
std::map<std::string, std::string> read_default_models(const nlohmann::json& reply);
std::optional<std::string> normalise_download_source(const nlohmann::json& reply);
ApiKeyReading read_api_key(const nlohmann::json& reply);
std::optional<std::uint64_t> read_idle_unload_minutes(const nlohmann::json& reply);
// A port from 1 to 65535; nothing for anything else.
std::optional<std::uint16_t> read_serve_port(const nlohmann::json& reply);
std::optional<MigrationEstimateView> read_migration_estimate(const nlohmann::json& reply);

enum class ConfigCallErrc { Failed, Unreachable, BadResponse };
using ConfigCall = Result<void, ConfigCallErrc>;

// `config set <key> <value>` for a value the desktop chose itself.
ConfigCall set_config_value_cli(const std::string& key, const std::string& value);
ConfigCall set_serve_port_cli(std::uint16_t port);
ConfigCall set_idle_unload_minutes_cli(std::uint32_t minutes);
ConfigCall set_default_model_cli(const std::string& capability, const std::optional<std::string>& model_id);
ConfigCall set_model_param_cli(const std::string& model_id, const std::string& key, const std::string& value);
ConfigCall reset_model_params_cli(const std::string& model_id, const std::optional<std::string>& key);

std::optional<MigrationEstimateView> estimate_models_dir_migration_json(const std::string& folder);
Result<std::vector<ModelParamView>, ConfigCallErrc> query_model_params_json(const std::string& model_id);

}  // namespace ardvex::desktop
