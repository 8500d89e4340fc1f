// The import registries of the active profile: imported-models.json (one
// entry per imported model, unique by id, in insertion order) and
// import-ignored.json (scan candidates hidden from the reminder, as the path
// texts given). Every change is a read-modify-write under the file's own
// lock file, and every write replaces the file whole, so readers take no
// lock and see the old or the new file. A damaged or newer file is never
// rewritten: it fails every operation that loads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/import_records.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::import_cmd {

inline constexpr std::string_view kRegistryFile = "imported-models.json";
inline constexpr std::string_view kIgnoreFile = "import-ignored.json";
inline constexpr std::string_view kRegistryBusy = "导入模型注册表正被另一进程修改，请稍后重试";
inline constexpr std::string_view kIgnoreBusy = "导入忽略清单正被另一进程修改，请稍后重试";
inline constexpr std::string_view kInvalidModelId = "非法模型 id（路径穿越/非法字符）：{}";

CommandResult<records::ImportedModelsStore> load_imported_models_from(const std::filesystem::path& file);
CommandResult<records::ImportedModelsStore> load_imported_models();
// A read error counts as not imported.
bool is_imported(std::string_view id);
// By id first, then by the same weights file (text, or canonical paths).
std::optional<records::ImportedModel> find_imported_model_in(
    const std::vector<records::ImportedModel>& models, std::string_view query);
CommandResult<std::optional<records::ImportedModel>> find_imported_model(std::string_view query);
std::optional<std::filesystem::file_time_type> imported_registry_mtime();

CommandResult<> upsert_imported_model(const records::ImportedModel& entry);
// False, with nothing written, when no entry has the id.
CommandResult<bool> set_imported_category(std::string_view id, std::string_view category);
CommandResult<bool> remove_imported_model(std::string_view id);
// After the models folder moved: entries whose file lay inside `old_root`
// name the same place inside `new_root`. The number of entries changed.
CommandResult<std::size_t> repoint_imported_models(const std::filesystem::path& old_root,
                                                   const std::filesystem::path& new_root);

CommandResult<records::ImportIgnoreStore> load_import_ignore_list(const std::filesystem::path& profile_dir);
CommandResult<records::ImportIgnoreStore> load_import_ignore_list();
// The number of given paths that changed the list; written only when above 0.
CommandResult<std::uint64_t> modify_import_ignore_list(const std::vector<std::string>& paths, bool add);

}  // namespace ardvex::cli::import_cmd
