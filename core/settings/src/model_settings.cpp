#include "ardvex/settings/model_settings.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <limits>
#include <set>

#include "ardvex/common/profiles.hpp"
#include "ardvex/common/sqlite_statement.hpp"

namespace ardvex::settings {
namespace fs = std::filesystem;
using common::Statement;

namespace {

struct KeyInfo {
  std::string_view column;
  std::string_view sql_type;
};

constexpr std::array<KeyInfo, kModelSettingKeyCount> kKeys{{
    {"n_ctx", "INTEGER"},
    {"enable_thinking", "INTEGER"},
    {"temperature", "REAL"},
    {"top_p", "REAL"},
    {"top_k", "INTEGER"},
    {"repeat_last_n", "INTEGER"},
    {"repeat_penalty", "REAL"},
    {"max_output_tokens", "INTEGER"},
}};

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS model_settings (\n"
    "    model_id TEXT PRIMARY KEY,\n"
    "    n_ctx INTEGER,\n"
    "    enable_thinking INTEGER,\n"
    "    temperature REAL,\n"
    "    top_p REAL,\n"
    "    top_k INTEGER,\n"
    "    repeat_last_n INTEGER,\n"
    "    repeat_penalty REAL,\n"
    "    max_output_tokens INTEGER,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")";

constexpr std::string_view kSelect =
    "SELECT n_ctx, enable_thinking, temperature, top_p, top_k, repeat_last_n, repeat_penalty, "
    "max_output_tokens\n"
    "             FROM model_settings WHERE model_id = ?1";

std::unexpected<Error<ModelSettingsErrc>> sqlite_fail(sqlite3* db) {
  return fail(ModelSettingsErrc::Sqlite, sqlite3_errmsg(db));
}

std::unexpected<Error<ModelSettingsErrc>> sqlite_fail(std::string text) {
  return fail(ModelSettingsErrc::Sqlite, std::move(text));
}

ModelSettingsResult<void> exec(sqlite3* db, std::string_view sql) {
  char* err = nullptr;
  const std::string owned(sql);
  if (sqlite3_exec(db, owned.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return sqlite_fail(std::move(text));
  }
  return {};
}

ModelSettingsResult<void> migrate_model_settings_table(sqlite3* db) {
  Statement info(db, "PRAGMA table_info(model_settings)");
  if (!info.ok()) return sqlite_fail(info.error());
  std::set<std::string> existing;
  int rc;
  while ((rc = info.step()) == SQLITE_ROW) {
    const auto* name = sqlite3_column_text(info.get(), 1);
    if (name) existing.insert(reinterpret_cast<const char*>(name));
  }
  if (rc != SQLITE_DONE) return sqlite_fail(info.error());
  for (const auto& key : kKeys) {
    if (existing.contains(std::string(key.column))) continue;
    if (auto r =
            exec(db, fmt::format("ALTER TABLE model_settings ADD COLUMN {} {}", key.column, key.sql_type));
        !r) {
      return r;
    }
  }
  return {};
}

uint64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Reads an integer column; a stored value of another kind (text, a real
// number) or outside [lo, hi] is an error.
template <class T>
ModelSettingsResult<std::optional<T>> int_column(sqlite3_stmt* st, int col) {
  const int type = sqlite3_column_type(st, col);
  if (type == SQLITE_NULL) return std::optional<T>{};
  const char* name = sqlite3_column_name(st, col);
  if (type != SQLITE_INTEGER) {
    return sqlite_fail(fmt::format("Invalid column type at index {} ({}): expected an integer", col, name));
  }
  const sqlite3_int64 v = sqlite3_column_int64(st, col);
  if constexpr (std::is_unsigned_v<T>) {
    if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) {
      return sqlite_fail(fmt::format("Integer {} out of range at index {} ({})", v, col, name));
    }
  } else {
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      return sqlite_fail(fmt::format("Integer {} out of range at index {} ({})", v, col, name));
    }
  }
  return std::optional<T>{static_cast<T>(v)};
}

ModelSettingsResult<std::optional<float>> float_column(sqlite3_stmt* st, int col) {
  const int type = sqlite3_column_type(st, col);
  if (type == SQLITE_NULL) return std::optional<float>{};
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return sqlite_fail(fmt::format("Invalid column type at index {} ({}): expected a number", col,
                                   sqlite3_column_name(st, col)));
  }
  return std::optional<float>{static_cast<float>(sqlite3_column_double(st, col))};
}

bool value_fits(ModelSettingKey key, const ModelSettingValue& v) {
  switch (key) {
    case ModelSettingKey::NCtx:
    case ModelSettingKey::MaxOutputTokens:
      return std::holds_alternative<uint32_t>(v);
    case ModelSettingKey::EnableThinking:
      return std::holds_alternative<bool>(v);
    case ModelSettingKey::Temperature:
    case ModelSettingKey::TopP:
    case ModelSettingKey::RepeatPenalty:
      return std::holds_alternative<float>(v);
    case ModelSettingKey::TopK:
    case ModelSettingKey::RepeatLastN:
      return std::holds_alternative<int32_t>(v);
  }
  return false;
}

int bind_value(sqlite3_stmt* st, int index, const std::optional<ModelSettingValue>& value) {
  if (!value) return sqlite3_bind_null(st, index);
  return std::visit(
      [&](auto v) {
        using V = decltype(v);
        if constexpr (std::is_same_v<V, float>) {
          return sqlite3_bind_double(st, index, static_cast<double>(v));
        } else if constexpr (std::is_same_v<V, bool>) {
          return sqlite3_bind_int64(st, index, v ? 1 : 0);
        } else {
          return sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(v));
        }
      },
      *value);
}

}  // namespace

class StoreAccess {
 public:
  static sqlite3* db(const ModelSettingsStore& s) { return s.db_; }
};

ModelSettingsStore::ModelSettingsStore(ModelSettingsStore&& other) noexcept : db_(other.db_) {
  other.db_ = nullptr;
}

ModelSettingsStore& ModelSettingsStore::operator=(ModelSettingsStore&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

ModelSettingsStore::~ModelSettingsStore() {
  sqlite3_close_v2(db_);
}

std::string_view model_setting_key_name(ModelSettingKey key) {
  return kKeys[static_cast<size_t>(key)].column;
}

std::optional<ModelSettingKey> parse_model_setting_key(std::string_view name) {
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i].column == name) return static_cast<ModelSettingKey>(i);
  }
  return std::nullopt;
}

bool is_valid_settings_model_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  if (id.find("..") != std::string_view::npos) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(id[i + 1]) >= 0x80) {
      return false;
    }
  }
  return true;
}

ModelSettingsResult<ModelSettingsStore> open_model_settings_store() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return fail(ModelSettingsErrc::Profile, dir.error().context);
  return open_model_settings_store_at(*dir / "ardvex.sqlite");
}

ModelSettingsResult<ModelSettingsStore> open_model_settings_store_at(const fs::path& path) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  ModelSettingsStore store(raw);  // closes the connection on every early return
  if (rc != SQLITE_OK) return sqlite_fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3* db = raw;
  // The time-out comes first so that a file another process holds locked is
  // waited for instead of being taken for damaged (and deleted by the user).
  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) return sqlite_fail(db);
  if (existed) {
    Statement check(db, "PRAGMA schema_version");
    const int step = check.ok() ? check.step() : sqlite3_errcode(db);
    if (step != SQLITE_ROW) {
      const int primary = sqlite3_extended_errcode(db) & 0xFF;
      if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return sqlite_fail(db);
      return fail(ModelSettingsErrc::Damaged,
                  fmt::format("模型参数库已损坏: {}（请修复或删除该文件）", path.string()));
    }
  }
  {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    if (!wal.ok()) return sqlite_fail(wal.error());
    if (int step = wal.step(); step != SQLITE_ROW && step != SQLITE_DONE) return sqlite_fail(wal.error());
  }
  if (auto r = exec(db, kCreateTable); !r) return std::unexpected(r.error());
  if (auto r = migrate_model_settings_table(db); !r) return std::unexpected(r.error());
  return store;
}

ModelSettingsResult<std::optional<ModelSettings>> get_model_settings(const ModelSettingsStore& store,
                                                                     std::string_view model_id) {
  sqlite3* db = StoreAccess::db(store);
  Statement st(db, kSelect);
  if (!st.ok() || !st.bind_text(1, model_id)) return sqlite_fail(st.error());
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<ModelSettings>{};
  if (rc != SQLITE_ROW) return sqlite_fail(st.error());
  sqlite3_stmt* s = st.get();
  ModelSettings m;
  auto n_ctx = int_column<uint32_t>(s, 0);
  auto thinking = int_column<int64_t>(s, 1);
  auto temperature = float_column(s, 2);
  auto top_p = float_column(s, 3);
  auto top_k = int_column<int32_t>(s, 4);
  auto repeat_last_n = int_column<int32_t>(s, 5);
  auto repeat_penalty = float_column(s, 6);
  auto max_output = int_column<uint64_t>(s, 7);
  for (const auto* e :
       {n_ctx ? nullptr : &n_ctx.error(), thinking ? nullptr : &thinking.error(),
        temperature ? nullptr : &temperature.error(), top_p ? nullptr : &top_p.error(),
        top_k ? nullptr : &top_k.error(), repeat_last_n ? nullptr : &repeat_last_n.error(),
        repeat_penalty ? nullptr : &repeat_penalty.error(), max_output ? nullptr : &max_output.error()}) {
    if (e) return std::unexpected(*e);
  }
  m.n_ctx = *n_ctx;
  if (*thinking) m.enable_thinking = **thinking != 0;
  m.temperature = *temperature;
  m.top_p = *top_p;
  m.top_k = *top_k;
  m.repeat_last_n = *repeat_last_n;
  m.repeat_penalty = *repeat_penalty;
  m.max_output_tokens = *max_output;
  return std::optional<ModelSettings>{m};
}

ModelSettingsResult<void> set_model_setting(const ModelSettingsStore& store, std::string_view model_id,
                                            ModelSettingKey key, std::optional<ModelSettingValue> value) {
  if (!is_valid_settings_model_id(model_id)) {
    return fail(ModelSettingsErrc::InvalidModelId, fmt::format("非法模型 id: {}", model_id));
  }
  if (value && !value_fits(key, *value)) {
    return fail(ModelSettingsErrc::InvalidValue,
                fmt::format("模型参数 {} 的值类型不对", model_setting_key_name(key)));
  }
  const std::string_view column = model_setting_key_name(key);
  const std::string sql = fmt::format(
      "INSERT INTO model_settings (model_id, {0}, updated_at) VALUES (?1, ?2, ?3)\n"
      "             ON CONFLICT(model_id) DO UPDATE SET {0} = excluded.{0}, updated_at = excluded.updated_at",
      column);
  sqlite3* db = StoreAccess::db(store);
  Statement st(db, sql);
  if (!st.ok() || !st.bind_text(1, model_id) || bind_value(st.get(), 2, value) != SQLITE_OK ||
      sqlite3_bind_int64(st.get(), 3, static_cast<sqlite3_int64>(now_unix_seconds())) != SQLITE_OK) {
    return sqlite_fail(st.error());
  }
  if (st.step() != SQLITE_DONE) return sqlite_fail(st.error());
  return {};
}

ModelSettingsResult<void> delete_model_settings(const ModelSettingsStore& store, std::string_view model_id) {
  sqlite3* db = StoreAccess::db(store);
  Statement st(db, "DELETE FROM model_settings WHERE model_id = ?1");
  if (!st.ok() || !st.bind_text(1, model_id)) return sqlite_fail(st.error());
  if (st.step() != SQLITE_DONE) return sqlite_fail(st.error());
  return {};
}

}  // namespace ardvex::settings
