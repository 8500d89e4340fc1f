#include "serve/config_queries.hpp"

#include "ardvex/common/config.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/cli_reply.hpp"
#include "serve/cli_runners.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::optional<nlohmann::json> config_show(CliTimeLimit limit = CliRunKind::Query) {
  return run_cli_json_reply({"config", "show", "--json"}, limit);
}

ConfigCall config_settings_call(const std::vector<std::string>& args) {
  const auto run = run_cli_checked(args);
  if (!run) return fail(ConfigCallErrc::Failed, run.error().context);
  return {};
}

bool is_usable_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126) return false;
  }
  return true;
}

}  // namespace

std::optional<ModelsDirSetting> read_models_dir_setting(const nlohmann::json& reply) {
  auto effective = read_text(reply, "models_dir_effective");
  if (!effective) return std::nullopt;
  return ModelsDirSetting{std::move(*effective), read_text(reply, "models_dir_source").value_or("default")};
}

std::map<std::string, std::string> read_default_models(const nlohmann::json& reply) {
  std::map<std::string, std::string> models;
  const auto* defaults = find_field(reply, "default_models");
  if (defaults == nullptr || !defaults->is_object()) return models;
  for (const auto& [capability, value] : defaults->items()) {
    if (value.is_string()) models[capability] = value.get<std::string>();
  }
  return models;
}

std::optional<std::string> normalise_download_source(const nlohmann::json& reply) {
  auto text = read_text(reply, "download_source");
  if (!text) return std::nullopt;
  const auto chain = parse_download_source(*text);
  if (!chain) return text;
  if (chain->empty()) return std::string("auto");
  std::string joined;
  for (const auto source : *chain) {
    if (!joined.empty()) joined += ',';
    joined += download_source_name(source);
  }
  return joined;
}

ApiKeyReading read_api_key(const nlohmann::json& reply) {
  ApiKeyReading reading{.known = true, .key = std::nullopt};
  const auto text = read_text(reply, "api_key");
  if (!text) return reading;
  const std::string_view trimmed = trim_unicode_ws(*text);
  if (is_usable_key(trimmed)) reading.key = std::string(trimmed);
  return reading;
}

std::optional<std::uint64_t> read_idle_unload_minutes(const nlohmann::json& reply) {
  return read_count(reply, "idle_unload_minutes");
}

std::optional<MigrationEstimateView> read_migration_estimate(const nlohmann::json& reply) {
  const auto models = read_count(reply, "models");
  const auto bytes = read_count(reply, "bytes");
  if (!models || !bytes) return std::nullopt;
  return MigrationEstimateView{*models, *bytes, read_count(reply, "needed").value_or(*bytes),
                               read_count(reply, "avail")};
}

std::optional<bool> query_artifacts_copy_input_json() {
  const auto reply = config_show();
  return reply ? read_flag(*reply, "artifacts_copy_input") : std::nullopt;
}

std::optional<ModelsDirSetting> query_models_dir_setting_json() {
  const auto reply = config_show();
  return reply ? read_models_dir_setting(*reply) : std::nullopt;
}

std::optional<std::uint64_t> query_idle_unload_minutes_json() {
  const auto reply = config_show();
  return reply ? read_idle_unload_minutes(*reply) : std::nullopt;
}

std::optional<std::string> query_memory_guard_json() {
  const auto reply = config_show();
  return reply ? read_text(*reply, "memory_guard") : std::nullopt;
}

std::map<std::string, std::string> query_default_models_json() {
  const auto reply = config_show();
  return reply ? read_default_models(*reply) : std::map<std::string, std::string>{};
}

std::optional<std::string> query_download_source_json() {
  const auto reply = config_show();
  return reply ? normalise_download_source(*reply) : std::nullopt;
}

ApiKeyReading query_config_show_json() {
  // Without the switch the program masks the key, which is then no key.
  const auto reply = run_cli_json_reply({"config", "show", "--json", "--show-api-key"});
  return reply ? read_api_key(*reply) : ApiKeyReading{};
}

std::optional<std::uint16_t> query_serve_port_json(std::optional<std::chrono::milliseconds> limit) {
  const auto reply = limit ? config_show(*limit) : config_show();
  if (!reply) return std::nullopt;
  return read_serve_port(*reply);
}

std::optional<std::uint16_t> read_serve_port(const nlohmann::json& reply) {
  const auto port = read_count(reply, "serve_port");
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

ConfigCall set_config_value_cli(const std::string& key, const std::string& value) {
  return config_settings_call({"config", "set", "--", key, value});
}

ConfigCall set_serve_port_cli(std::uint16_t port) {
  return config_settings_call({"config", "set", "--", "serve-port", std::to_string(port)});
}

ConfigCall set_idle_unload_minutes_cli(std::uint32_t minutes) {
  return config_settings_call({"config", "set", "--", "idle-unload-minutes", std::to_string(minutes)});
}

ConfigCall set_default_model_cli(const std::string& capability, const std::optional<std::string>& model_id) {
  return config_settings_call(
      {"config", "set", "--", "default-" + capability + "-model", model_id.value_or("none")});
}

ConfigCall set_model_param_cli(const std::string& model_id, const std::string& key, const std::string& value) {
  return config_settings_call({"config", "model", "set", "--", model_id, key, value});
}

ConfigCall reset_model_params_cli(const std::string& model_id, const std::optional<std::string>& key) {
  std::vector<std::string> args{"config", "model", "reset", "--", model_id};
  if (key) args.push_back(*key);
  return config_settings_call(args);
}

std::optional<MigrationEstimateView> estimate_models_dir_migration_json(const std::string& folder) {
  const auto reply =
      run_cli_json_reply({"config", "set", "--migrate", "--dry-run", "--json", "--", "models-dir", folder},
                         CliRunKind::Scan);
  return reply ? read_migration_estimate(*reply) : std::nullopt;
}

Result<std::vector<ModelParamView>, ConfigCallErrc> query_model_params_json(const std::string& model_id) {
  const auto reply = run_cli_json_query({"config", "model", "show", "--json", "--", model_id});
  if (!reply) {
    switch (reply.error().kind) {
      case CliRunErrc::Failed:
        return fail(ConfigCallErrc::Failed, reply.error().context);
      case CliRunErrc::TimedOut:
        return fail(ConfigCallErrc::Unreachable, reply.error().context);
      case CliRunErrc::NotJson:
        return fail(ConfigCallErrc::BadResponse, std::string(translate_ui_key("serve.err.bad_response")));
      default:
        return fail(ConfigCallErrc::Unreachable, std::string(translate_ui_key("serve.err.unreachable_plain")));
    }
  }
  const auto* params = find_field(*reply, "params");
  if (params == nullptr || !params->is_array()) {
    return fail(ConfigCallErrc::BadResponse, std::string(translate_ui_key("serve.err.bad_response")));
  }
  std::vector<ModelParamView> views;
  for (const auto& element : *params) {
    auto key = read_text(element, "key");
    auto value = read_text(element, "value");
    if (!key || !value) continue;
    views.push_back({std::move(*key), std::move(*value), read_text(element, "src").value_or("builtin")});
  }
  return views;
}

}  // namespace ardvex::desktop
