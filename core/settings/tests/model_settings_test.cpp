#include "ardvex/settings/model_settings.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ardvex::settings;

namespace {

// A second, plain connection to look at the file as other programs would.
class RawDb {
 public:
  explicit RawDb(const fs::path& p) { sqlite3_open(p.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

ModelSettingsStore open_at(const fs::path& p) {
  auto s = open_model_settings_store_at(p);
  if (!s) throw std::runtime_error(s.error().context);
  return std::move(*s);
}

}  // namespace

TEST(SettingsModelSettings, OpensCreatesAndRefusesDamagedFiles) {
  ardvex::testing::TempHome home;
  auto store = open_model_settings_store();
  ASSERT_TRUE(store.has_value()) << store.error().context;
  const fs::path db = home.data_root() / "profiles" / "default" / "ardvex.sqlite";
  ASSERT_TRUE(fs::exists(db));
  {
    RawDb raw(db);
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(
        raw.column("SELECT name FROM pragma_table_info('model_settings')"),
        (std::vector<std::string>{"model_id", "n_ctx", "enable_thinking", "temperature", "top_p", "top_k",
                                  "repeat_last_n", "repeat_penalty", "max_output_tokens", "updated_at"}));
  }
  const fs::path junk = home.path() / "junk.sqlite";
  std::ofstream(junk) << std::string(4096, 'x');
  auto damaged = open_model_settings_store_at(junk);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind, ModelSettingsErrc::Damaged);
  EXPECT_EQ(damaged.error().context, "模型参数库已损坏: " + junk.string() + "（请修复或删除该文件）");

  auto no_folder = open_model_settings_store_at(home.path() / "missing" / "a.sqlite");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().kind, ModelSettingsErrc::Sqlite);

  std::ofstream(home.data_root() / "active_profile") << "..";
  auto profile = open_model_settings_store();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().kind, ModelSettingsErrc::Profile);
}

TEST(SettingsModelSettingsProcess, LockedDatabaseIsNotCalledDamaged) {
  ardvex::testing::TempHome home;
  const fs::path db = home.path() / "ardvex.sqlite";
  {
    RawDb raw(db);
    raw.exec("CREATE TABLE kb_doc (id INTEGER)");  // another owner's table, rollback journal
  }
  // Another process holds the file locked past the 5 s busy time-out.
  ardvex::testing::ForkedChild holder([&](ardvex::testing::ChildSignals& s) {
    RawDb raw(db);
    raw.exec("BEGIN EXCLUSIVE");
    raw.exec("INSERT INTO kb_doc VALUES (1)");
    s.ready();
    s.wait_for_release();
    return 0;
  });
  ASSERT_TRUE(holder.wait_ready());
  auto locked = open_model_settings_store_at(db);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind, ModelSettingsErrc::Sqlite) << locked.error().context;
  holder.release();
  EXPECT_EQ(holder.wait(), 0);
  auto opened = open_model_settings_store_at(db);
  EXPECT_TRUE(opened.has_value()) << opened.error().context;
}

TEST(SettingsModelSettings, MigratesAnOlderTable) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path db = dir.path() / "ardvex.sqlite";
  {
    RawDb raw(db);
    raw.exec(
        "CREATE TABLE model_settings (model_id TEXT PRIMARY KEY, n_ctx INTEGER, enable_thinking INTEGER, "
        "temperature REAL, top_p REAL, repeat_last_n INTEGER, repeat_penalty REAL, legacy TEXT, "
        "updated_at INTEGER NOT NULL)");
    raw.exec(
        "INSERT INTO model_settings (model_id, n_ctx, temperature, legacy, updated_at) "
        "VALUES ('qwen:7b', 8192, 0.25, 'kept', 1)");
  }
  auto store = open_at(db);
  {
    RawDb raw(db);
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('model_settings')"),
              (std::vector<std::string>{"model_id", "n_ctx", "enable_thinking", "temperature", "top_p",
                                        "repeat_last_n", "repeat_penalty", "legacy", "updated_at", "top_k",
                                        "max_output_tokens"}));
    EXPECT_EQ(raw.column("SELECT legacy FROM model_settings"), std::vector<std::string>{"kept"});
  }
  auto got = get_model_settings(store, "qwen:7b");
  ASSERT_TRUE(got.has_value()) << got.error().context;
  ModelSettings expected;
  expected.n_ctx = 8192;
  expected.temperature = 0.25f;
  EXPECT_EQ(**got, expected);
  // Opening again changes nothing more.
  auto again = open_at(db);
  EXPECT_EQ(**get_model_settings(again, "qwen:7b"), expected);
}

TEST(SettingsModelSettings, SetsClearsAndDeletesOneKeyAtATime) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  auto store = open_at(dir.path() / "ardvex.sqlite");
  struct Step {
    ModelSettingKey key;
    std::optional<ModelSettingValue> value;
    std::function<void(ModelSettings&)> expect;
  };
  const Step steps[] = {
      {ModelSettingKey::Temperature, ModelSettingValue{0.5f}, [](ModelSettings& m) { m.temperature = 0.5f; }},
      {ModelSettingKey::TopK, ModelSettingValue{int32_t{40}}, [](ModelSettings& m) { m.top_k = 40; }},
      {ModelSettingKey::NCtx, ModelSettingValue{uint32_t{4294967295u}},
       [](ModelSettings& m) { m.n_ctx = 4294967295u; }},
      {ModelSettingKey::EnableThinking, ModelSettingValue{false},
       [](ModelSettings& m) { m.enable_thinking = false; }},
      {ModelSettingKey::RepeatLastN, ModelSettingValue{int32_t{-1}},
       [](ModelSettings& m) { m.repeat_last_n = -1; }},
      {ModelSettingKey::TopP, ModelSettingValue{0.7f}, [](ModelSettings& m) { m.top_p = 0.7f; }},
      {ModelSettingKey::RepeatPenalty, ModelSettingValue{1.1f},
       [](ModelSettings& m) { m.repeat_penalty = 1.1f; }},
      {ModelSettingKey::MaxOutputTokens, ModelSettingValue{uint32_t{2048}},
       [](ModelSettings& m) { m.max_output_tokens = 2048; }},
      {ModelSettingKey::Temperature, std::nullopt, [](ModelSettings& m) { m.temperature.reset(); }},
      {ModelSettingKey::TopK, std::nullopt, [](ModelSettings& m) { m.top_k.reset(); }},
  };
  ModelSettings expected;
  for (const auto& s : steps) {
    auto r = set_model_setting(store, "qwen3:8b", s.key, s.value);
    ASSERT_TRUE(r.has_value()) << model_setting_key_name(s.key) << r.error().context;
    s.expect(expected);
    auto got = get_model_settings(store, "qwen3:8b");
    ASSERT_TRUE(got.has_value() && got->has_value()) << model_setting_key_name(s.key);
    EXPECT_EQ(**got, expected) << model_setting_key_name(s.key);
  }
  // Clearing every value leaves a row that reads as no overrides.
  for (int k = 0; k < kModelSettingKeyCount; ++k) {
    ASSERT_TRUE(
        set_model_setting(store, "qwen3:8b", static_cast<ModelSettingKey>(k), std::nullopt).has_value());
  }
  EXPECT_EQ(**get_model_settings(store, "qwen3:8b"), ModelSettings{});

  auto wrong_type = set_model_setting(store, "qwen3:8b", ModelSettingKey::TopK, ModelSettingValue{0.5f});
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_EQ(wrong_type.error().kind, ModelSettingsErrc::InvalidValue);

  EXPECT_FALSE(get_model_settings(store, "never:set")->has_value());
  EXPECT_TRUE(delete_model_settings(store, "never:set").has_value());
  EXPECT_TRUE(delete_model_settings(store, "qwen3:8b").has_value());
  EXPECT_FALSE(get_model_settings(store, "qwen3:8b")->has_value());
  EXPECT_FALSE(get_model_settings(store, "QWEN3:8B")->has_value());
}

TEST(SettingsModelSettings, ReadsStoredValuesStrictly) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path db = dir.path() / "ardvex.sqlite";
  auto store = open_at(db);
  struct Case {
    std::string sql_values;  // for (model_id, enable_thinking, n_ctx, top_k, temperature)
    std::optional<std::function<void(ModelSettings&)>> expect;  // nothing: a Sqlite error
  };
  const Case cases[] = {
      {"'m', 2, NULL, NULL, NULL", [](ModelSettings& m) { m.enable_thinking = true; }},
      {"'m', 0, NULL, NULL, NULL", [](ModelSettings& m) { m.enable_thinking = false; }},
      {"'m', NULL, NULL, NULL, 1", [](ModelSettings& m) { m.temperature = 1.0f; }},
      {"'m', NULL, 'big', NULL, NULL", std::nullopt},
      {"'m', NULL, 1.5, NULL, NULL", std::nullopt},
      {"'m', NULL, -1, NULL, NULL", std::nullopt},
      {"'m', NULL, 4294967296, NULL, NULL", std::nullopt},
      {"'m', NULL, NULL, 2147483648, NULL", std::nullopt},
      {"'m', NULL, NULL, NULL, 'hot'", std::nullopt},
  };
  for (const auto& c : cases) {
    {
      RawDb raw(db);
      raw.exec("DELETE FROM model_settings");
      raw.exec(
          "INSERT INTO model_settings (model_id, enable_thinking, n_ctx, top_k, temperature, updated_at) "
          "VALUES (" +
          c.sql_values + ", 0)");
    }
    auto got = get_model_settings(store, "m");
    if (!c.expect) {
      ASSERT_FALSE(got.has_value()) << c.sql_values;
      EXPECT_EQ(got.error().kind, ModelSettingsErrc::Sqlite);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.sql_values << got.error().context;
    ModelSettings expected;
    (*c.expect)(expected);
    EXPECT_EQ(**got, expected) << c.sql_values;
  }
}

TEST(SettingsModelSettings, ValidatesModelIdsBeforeWriting) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  auto store = open_at(dir.path() / "ardvex.sqlite");
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {"family:variant", true},
      {std::string(128, 'a'), true},
      {"模型:七b", true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a/b", false},
      {"a\\b", false},
      {"a..b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\xC2\x85", false},  // U+0085, a C1 control
      {"'; DROP TABLE model_settings; --", true},
  };
  for (const auto& c : cases) {
    auto r = set_model_setting(store, c.id, ModelSettingKey::TopP, ModelSettingValue{0.9f});
    EXPECT_EQ(r.has_value(), c.accepted) << c.id;
    if (!c.accepted) {
      EXPECT_EQ(r.error().kind, ModelSettingsErrc::InvalidModelId);
      EXPECT_EQ(r.error().context, "非法模型 id: " + c.id);
      EXPECT_FALSE(get_model_settings(store, c.id)->has_value());
    } else {
      EXPECT_EQ(get_model_settings(store, c.id)->value().top_p, 0.9f);
    }
  }
}

TEST(SettingsModelSettingsProcess, TwoProcessesKeepTheirKeys) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path db = dir.path() / "ardvex.sqlite";
  { auto created = open_at(db); }
  auto writer = [&](ModelSettingKey key, ModelSettingValue base) {
    return [&, key, base](ardvex::testing::ChildSignals&) {
      auto store = open_model_settings_store_at(db);
      if (!store) return 1;
      for (int i = 0; i < 30; ++i) {
        for (const char* model : {"a:1", "b:2"}) {
          if (!set_model_setting(*store, model, key, base)) return 2;
        }
      }
      return 0;
    };
  };
  ardvex::testing::ForkedChild one(writer(ModelSettingKey::NCtx, ModelSettingValue{uint32_t{4096}}));
  ardvex::testing::ForkedChild two(writer(ModelSettingKey::Temperature, ModelSettingValue{0.25f}));
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
  auto store = open_at(db);
  for (const char* model : {"a:1", "b:2"}) {
    auto got = get_model_settings(store, model);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->n_ctx, 4096u);
    EXPECT_EQ((*got)->temperature, 0.25f);
  }
}
