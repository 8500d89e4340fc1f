// The fine-tuned model registry of the active profile: `custom-models.json`
// maps a local model id to its GGUF under the models root and to where it
// came from (recipe, base model, cloud job, checksum). The registry stores
// no paths: a model's folder is always the models root joined with its id.
// Invariants: every writer reads, changes and saves the file under
// `custom-models.json.lock`, so concurrent registrations all survive; the
// file is replaced whole by a rename, so readers never lock and never see a
// part of it; an id only becomes a folder name after it passed the id rule,
// also when it is read back from the file for a removal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ardvex/cloud/cloud_error.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/records/cloud_records.hpp"

namespace ardvex::cloud {

inline constexpr std::string_view kCustomModelsFile = "custom-models.json";
inline constexpr std::string_view kRegistryBusy = "专属模型注册表正被另一进程修改，请稍后重试";
inline constexpr std::string_view kInvalidCustomModelId = "非法模型 id（路径穿越/非法字符）：";
inline constexpr std::string_view kCatalogIdClash = "模型 id 与精选库撞名：{}（换个名）";
inline constexpr std::string_view kNoSuchCustomModel = "无此专属模型：";
inline constexpr std::string_view kCustomModelGguf = "model.gguf";
// The capability of a base model the catalog does not know.
inline constexpr std::uint8_t kUnknownCapability = 255;

bool is_valid_custom_model_id(std::string_view id);
bool is_catalog_model_id(std::string_view id);

CloudResult<std::filesystem::path> custom_models_registry_path();
// A missing file is an empty store of version 1.
CloudResult<records::CustomModelStore> load_custom_model_store();
CloudResult<void> save_custom_model_store(const records::CustomModelStore& store);
CloudResult<FileLock> lock_custom_model_registry();

// Replaces an entry of the same id (moving it to the end) or appends.
CloudResult<void> register_custom_model(records::CustomModel model);
CloudResult<std::optional<records::CustomModel>> lookup_custom_model_entry(std::string_view id);
// Deletes the model's folder, then unregisters it; tells `err` when done.
CloudResult<void> remove_custom_model(std::string_view id, std::ostream& err);

std::filesystem::path custom_model_dir(std::string_view id);
std::filesystem::path custom_model_gguf_path(const records::CustomModel& model);
bool custom_model_gguf_exists(const records::CustomModel& model);
// 0 chat … 5 translate as in the catalog; kUnknownCapability otherwise.
std::uint8_t custom_model_base_capability(const records::CustomModel& model);
// The registry's last-modification time; none while it cannot be read.
std::optional<std::filesystem::file_time_type> custom_models_change_stamp();

}  // namespace ardvex::cloud
