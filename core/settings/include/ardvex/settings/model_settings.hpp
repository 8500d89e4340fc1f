// A user's per-model overrides of generation parameters, the table
// `model_settings` of `ardvex.sqlite` in the active profile's folder. The
// store is one SQLite connection (WAL, 5 s busy time-out) used by one thread
// at a time; opening refuses a damaged existing file and adds value columns
// that an older table lacks. Column names only ever come from the fixed key
// list, never from caller text; every write is one upsert of one key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ardvex/common/result.hpp"

struct sqlite3;

namespace ardvex::settings {

enum class ModelSettingKey {
  NCtx,
  EnableThinking,
  Temperature,
  TopP,
  TopK,
  RepeatLastN,
  RepeatPenalty,
  MaxOutputTokens,
};
inline constexpr int kModelSettingKeyCount = 8;

// The column name, which is also the key's name.
std::string_view model_setting_key_name(ModelSettingKey key);
std::optional<ModelSettingKey> parse_model_setting_key(std::string_view name);

struct ModelSettings {
  std::optional<uint32_t> n_ctx;
  std::optional<bool> enable_thinking;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<int32_t> top_k;
  std::optional<int32_t> repeat_last_n;
  std::optional<float> repeat_penalty;
  std::optional<uint64_t> max_output_tokens;

  bool operator==(const ModelSettings&) const = default;
};

// A value of one key: n_ctx and max_output_tokens take uint32_t,
// enable_thinking bool, temperature/top_p/repeat_penalty float,
// top_k/repeat_last_n int32_t.
using ModelSettingValue = std::variant<uint32_t, bool, float, int32_t>;

enum class ModelSettingsErrc {
  Sqlite,
  Damaged,         // "模型参数库已损坏: <path>（请修复或删除该文件）"
  InvalidModelId,  // "非法模型 id: <id>"
  InvalidValue,    // the value's type does not fit the key
  Profile,
};

template <class T>
using ModelSettingsResult = Result<T, ModelSettingsErrc>;

class ModelSettingsStore {
 public:
  ModelSettingsStore(ModelSettingsStore&&) noexcept;
  ModelSettingsStore& operator=(ModelSettingsStore&&) noexcept;
  ~ModelSettingsStore();

 private:
  friend class StoreAccess;
  friend ModelSettingsResult<ModelSettingsStore> open_model_settings_store_at(
      const std::filesystem::path& path);
  explicit ModelSettingsStore(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

ModelSettingsResult<ModelSettingsStore> open_model_settings_store();
ModelSettingsResult<ModelSettingsStore> open_model_settings_store_at(const std::filesystem::path& path);

ModelSettingsResult<std::optional<ModelSettings>> get_model_settings(const ModelSettingsStore& store,
                                                                     std::string_view model_id);
// Absent value clears the key.
ModelSettingsResult<void> set_model_setting(const ModelSettingsStore& store, std::string_view model_id,
                                            ModelSettingKey key, std::optional<ModelSettingValue> value);
ModelSettingsResult<void> delete_model_settings(const ModelSettingsStore& store, std::string_view model_id);

// 1-128 bytes, no '/', '\\', NUL, "..", or control characters (C0, DEL, C1).
bool is_valid_settings_model_id(std::string_view model_id);

}  // namespace ardvex::settings
