// Per-model generation parameters: the key under which a model's overrides
// are stored, the views that `config model show` prints, the checks of
// `config model set`, and the readers `run` uses. A catalog model is stored
// under its run id, a fine-tuned or imported model under its own id, the
// same keys the server reads. Values outside their range are refused here,
// never clamped; the merge clamps only what reaches it from elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/settings/model_settings.hpp"
#include "command_error.hpp"
#include "resolution/directory.hpp"
#include "resolution/params.hpp"

namespace ardvex::cli::config_cmd {

struct ParamTarget {
  std::string key;  // settings key
  std::optional<settings::ModelSettings> factory;
  resolution::Category category = resolution::Category::Chat;
  bool operator==(const ParamTarget&) const = default;
};

// Why a model id did not resolve. `own_key` is the key its overrides still
// live under when that is known without the catalog: the id itself for a
// name nothing knows, the model's id for a fine-tuned model whose base the
// catalog lacks.
struct ParamTargetError {
  std::string message;
  std::optional<std::string> own_key;
};

std::expected<ParamTarget, ParamTargetError> resolve_param_target(std::string_view id);
CommandResult<ParamTarget> resolve_param_target_checked(std::string_view id);

enum class ParamSource { Builtin, Factory, User };
std::string_view param_source_label(ParamSource source);
std::string_view param_source_code(ParamSource source);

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

// Readers of `run`: they never fail and report problems on `err`.
std::optional<settings::ModelSettings> read_user_param_overrides(std::string_view id, std::ostream& err);
resolution::GenerationParams effective_sampling_params(std::string_view id, std::ostream& err);
std::pair<uint64_t, uint32_t> run_ocr_asr_limits(std::string_view id, bool speech, std::ostream& err);
uint32_t run_embedding_context(std::string_view id, std::ostream& err);

// `config model show|set|reset`.
CommandResult<> run_model_show(std::string_view id, bool json, std::ostream& out);
CommandResult<> run_model_set(std::string_view id, std::string_view key, std::string_view value,
                              std::ostream& out, std::ostream& err);
CommandResult<> run_model_reset(std::string_view id, const std::optional<std::string>& key,
                                std::ostream& out);

}  // namespace ardvex::cli::config_cmd
