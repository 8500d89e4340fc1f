// The keys of `config set`: which `Config` field each names, how its value
// is checked and converted, and the lines printed for it. Checking happens
// before anything is written, so a refused value never reaches config.toml.
// A checked key becomes a KeyChange that is applied to the record as it is
// on disk under the configuration lock, so concurrent setters of different
// keys never undo each other.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/config.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::config_cmd {

// One line printed for a set key; warnings go to standard error.
struct OutputLine {
  bool to_stderr = false;
  std::string text;
  bool operator==(const OutputLine&) const = default;
};

struct KeyChange {
  // Lines known before the record is read (value hints, generated key).
  std::vector<OutputLine> lines;
  // Changes the record and appends the lines that depend on it.
  std::function<void(Config&, std::vector<OutputLine>&)> apply;
};

inline constexpr std::string_view kUnknownKey =
    "未知配置项: {}（可选 serve-port / download-source / cloud-url / memory-guard / memory-guard-max-gb / "
    "api-key / image-max-px / idle-unload-minutes / artifacts-copy-input / models-dir / accel-mode / "
    "default-{{chat,embed,asr,ocr}}-model）";
inline constexpr std::string_view kMigrateOnlyModelsDir = "--migrate 仅用于 models-dir";
inline constexpr std::string_view kKeySet = "✓ 已设置 {}";

// Checks `value` for `key` (kebab or snake form) and prepares the change.
// Side effects of a valid models-dir path (creating the folder and its
// write test) happen here, before the record is changed.
CommandResult<KeyChange> prepare_config_change(std::string_view key, std::string_view value);

// True for `models-dir` and `models_dir`.
bool is_models_dir_key(std::string_view key);

// "ardx-" and 32 lower-case hex digits from the system's random source.
std::string generate_api_key();

// The models-dir value rule: nothing for a reset to the default root, else
// the path's text; an error for control characters or a relative path.
CommandResult<std::optional<std::string>> check_models_dir_value(std::string_view value);

// Creates ".ardvex-write-test.<pid>" in `dir`, writes "ok" and deletes it;
// a failed deletion only adds a line for standard error.
CommandResult<> run_write_test(const std::filesystem::path& dir, std::vector<OutputLine>& lines);

}  // namespace ardvex::cli::config_cmd
