// Per-model generation parameters as `config model` shows and sets them: the
// views that `config model show` prints and the checks of `config model set`
// (where a model's overrides live is resolution/model_overrides). Values
// outside their range are refused here, never clamped; the merge clamps only
// what reaches it from elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/records/command_output.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "common/command_error.hpp"
#include "engine/resolution/directory.hpp"
#include "engine/resolution/model_overrides.hpp"
#include "engine/resolution/params.hpp"

namespace ardvex::cli::config_cmd {

using resolution::ParamTarget;
using resolution::ParamTargetError;
using resolution::resolve_param_target;
CommandResult<ParamTarget> resolve_param_target_checked(std::string_view id);

using ParamSource = records::ParamOrigin;

struct ParamRow {
  std::string key;
  std::string value;
  ParamSource source = ParamSource::Builtin;
  bool operator==(const ParamRow&) const = default;
};

std::vector<ParamRow> param_rows_for_category(resolution::Category category,
                                              const std::optional<settings::ModelSettings>& factory,
                                              const std::optional<settings::ModelSettings>& user,
                                              const resolution::BuiltinParams& builtin);

inline constexpr std::string_view kUnknownParam =
    "未知参数: {}（采样类 temperature/top-p/top-k/repeat-last-n/repeat-penalty/thinking；通用 n-ctx 与 "
    "max-output-tokens——后者嵌入类除外）";

// One checked `config model set` value.
struct ParsedParam {
  settings::ModelSettingKey field;
  settings::ModelSettingValue value;
};
// The key alone (lower-cased, '_' as '-', aliases); nothing when unknown.
std::optional<settings::ModelSettingKey> parse_param_key(std::string_view key);
CommandResult<ParsedParam> parse_param_value(std::string_view key, std::string_view value);
// Lines for standard error about a value that is stored but has no effect
// or a large context.
std::vector<std::string> param_warnings(std::string_view key, settings::ModelSettingKey field,
                                        const settings::ModelSettingValue& value, resolution::Category category);

// `config model show|set|reset`.
CommandResult<> run_model_show(std::string_view id, bool json, std::ostream& out);
CommandResult<> run_model_set(std::string_view id, std::string_view key, std::string_view value,
                              std::ostream& out, std::ostream& err);
CommandResult<> run_model_reset(std::string_view id, const std::optional<std::string>& key,
                                std::ostream& out);

}  // namespace ardvex::cli::config_cmd
