// The history store on the active profile's ardvex.sqlite in a private HOME:
// appends, reads, lists and deletes, and the refusals of damaged data.
#include "ardvex/history/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "ardvex/common/config.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::history {
namespace {
namespace fs = std::filesystem;

HistoryArtifactInput text(std::string kind, std::string value, JsonValue meta = JsonValue()) {
  return {std::move(kind), TextSource{std::move(value)}, std::move(meta)};
}
HistoryArtifactInput file(std::string kind, fs::path path) {
  return {std::move(kind), FileSource{std::move(path)}, JsonValue()};
}

HistoryRunInput new_run(std::string kind, std::vector<HistoryArtifactInput> inputs,
                        std::vector<HistoryArtifactInput> outputs, std::optional<std::string> title = {}) {
  HistoryRunInput run;
  run.session = NewSession{std::move(kind), std::move(title), JsonValue{{"source", "desktop"}}};
  run.inputs = std::move(inputs);
  run.outputs = std::move(outputs);
  return run;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  HistoryStore open() {
    auto store = open_history_store();
    EXPECT_TRUE(store) << store.error().context;
    return std::move(*store);
  }
  int64_t append(const HistoryRunInput& run) {
    HistoryStore store = open();
    auto id = append_history_run(store, run);
    EXPECT_TRUE(id) << id.error().context;
    return id.value_or(-1);
  }
  fs::path db_path() const { return *resolve_active_profile_dir() / "ardvex.sqlite"; }
  // Raw SQL on the file, for planting damage and counting rows.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // Deletions cascade as they do through the store.
    const std::string with_keys = "PRAGMA foreign_keys=ON;" + statement;
    const int rc = sqlite3_exec(db, with_keys.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  int64_t count(const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &st, nullptr);
    int64_t n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  ardvex::testing::TempHome home_;
};

TEST_F(HistoryStoreTest, AppendsAndReadsBackARunWithItsMessagesAndArtifacts) {
  HistoryRunInput first = new_run("translate", {text("text", "你好\n世界", JsonValue{{"z", 1}, {"a", 2}})},
                                  {text("translation", "Hello\nworld")});
  first.model_id = "qwen3-4b";
  first.latency_ms = 1234;
  first.prompt_tokens = 12;
  first.completion_tokens = 7;
  first.session = NewSession{"translate", std::nullopt,
                             JsonValue{{"source", "desktop"}, {"to_zh", false}, {"tgt", "en"}}};
  const int64_t id = append(first);

  HistoryRunInput second;
  second.session = ExistingSession{id};
  second.is_error = true;
  second.error = "模型崩溃";
  second.inputs = {text("text", "again")};
  second.outputs = {};
  EXPECT_EQ(append(second), id);

  HistoryStore store = open();
  auto detail = get_history_session(store, id);
  ASSERT_TRUE(detail) << detail.error().context;
  EXPECT_EQ(detail->kind, "translate");
  EXPECT_EQ(detail->title, "你好");
  EXPECT_EQ(detail->meta.dump(), R"({"source":"desktop","to_zh":false,"tgt":"en"})");
  EXPECT_GE(detail->updated_at, detail->created_at);
  ASSERT_EQ(detail->messages.size(), 4u);

  const HistoryMessageRow& user = detail->messages[0];
  EXPECT_EQ(user.seq, 0);
  EXPECT_EQ(user.role, HistoryRole::User);
  EXPECT_EQ(user.status, HistoryStatus::Ok);
  EXPECT_EQ(user.model_id, std::nullopt);
  EXPECT_EQ(user.latency_ms, std::nullopt);
  EXPECT_EQ(user.created_at, detail->created_at);
  ASSERT_EQ(user.artifacts.size(), 1u);
  EXPECT_EQ(user.artifacts[0].direction, ArtifactDirection::Input);
  EXPECT_EQ(user.artifacts[0].kind, "text");
  EXPECT_EQ(user.artifacts[0].content, "你好\n世界");
  EXPECT_EQ(user.artifacts[0].uri, std::nullopt);
  EXPECT_EQ(user.artifacts[0].bytes, std::nullopt);
  EXPECT_EQ(user.artifacts[0].meta.dump(), R"({"z":1,"a":2})");
  EXPECT_EQ(user.artifacts[0].message_id, user.id);

  const HistoryMessageRow& answer = detail->messages[1];
  EXPECT_EQ(answer.seq, 1);
  EXPECT_EQ(answer.role, HistoryRole::Assistant);
  EXPECT_EQ(answer.status, HistoryStatus::Ok);
  EXPECT_EQ(answer.model_id, "qwen3-4b");
  EXPECT_EQ(answer.latency_ms, 1234);
  EXPECT_EQ(answer.prompt_tokens, 12);
  EXPECT_EQ(answer.completion_tokens, 7);
  ASSERT_EQ(answer.artifacts.size(), 1u);
  EXPECT_EQ(answer.artifacts[0].direction, ArtifactDirection::Output);
  EXPECT_EQ(answer.artifacts[0].kind, "translation");
  EXPECT_EQ(answer.artifacts[0].content, "Hello\nworld");
  EXPECT_TRUE(answer.artifacts[0].meta.is_null());

  EXPECT_EQ(detail->messages[2].seq, 2);
  EXPECT_EQ(detail->messages[2].role, HistoryRole::User);
  EXPECT_EQ(detail->messages[3].seq, 3);
  EXPECT_EQ(detail->messages[3].status, HistoryStatus::Error);
  EXPECT_EQ(detail->messages[3].error, "模型崩溃");
  EXPECT_TRUE(detail->messages[3].artifacts.empty());
  EXPECT_EQ(detail->updated_at, detail->messages[3].created_at);

  auto listed = list_history_sessions(store, std::nullopt, 10, 0);
  ASSERT_TRUE(listed) << listed.error().context;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, id);
  EXPECT_EQ((*listed)[0].message_count, 4);
  EXPECT_EQ((*listed)[0].title, "你好");
}

TEST_F(HistoryStoreTest, ARunWithoutInputsStoresOnlyTheAnswer) {
  const int64_t id = append(new_run("chat", {}, {text("text", "reply")}));
  HistoryStore store = open();
  auto detail = get_history_session(store, id);
  ASSERT_TRUE(detail) << detail.error().context;
  ASSERT_EQ(detail->messages.size(), 1u);
  EXPECT_EQ(detail->messages[0].seq, 0);
  EXPECT_EQ(detail->messages[0].role, HistoryRole::Assistant);
  EXPECT_EQ(detail->title, std::nullopt);
}

TEST_F(HistoryStoreTest, TitlesAreStoredAsGivenOrDerived) {
  const fs::path picture = home_.path() / "page 1.png";
  std::ofstream(picture) << "png";
  struct Case {
    HistoryRunInput run;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {new_run("search", {text("text", "query")}, {}, ""), ""},
      {new_run("ocr", {file("image", picture)}, {text("markdown", "# page")}, "page 1.png"), "page 1.png"},
      {new_run("ocr", {file("image", picture)}, {text("markdown", "# page")}), std::nullopt},
      {new_run("chat", {text("text", "  \n  First line \n")}, {}), "First line"},
  };
  for (const Case& c : cases) {
    const int64_t id = append(c.run);
    HistoryStore store = open();
    auto detail = get_history_session(store, id);
    ASSERT_TRUE(detail) << detail.error().context;
    EXPECT_EQ(detail->title, c.title);
  }
}

TEST_F(HistoryStoreTest, AppendingToAnUnknownSessionChangesNothing) {
  append(new_run("chat", {text("text", "hi")}, {text("text", "hello")}));
  HistoryRunInput run;
  run.session = ExistingSession{999};
  run.outputs = {text("text", "lost")};
  HistoryStore store = open();
  auto appended = append_history_run(store, run);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, HistoryErrc::SessionNotFound);
  EXPECT_EQ(appended.error().context, "会话不存在: id=999");
  EXPECT_EQ(count("history_session"), 1);
  EXPECT_EQ(count("history_message"), 2);
  EXPECT_EQ(count("history_artifact"), 2);

  auto missing = get_history_session(store, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, HistoryErrc::SessionNotFound);
}

TEST_F(HistoryStoreTest, AFailureInsideTheTransactionRollsEverythingBack) {
  // Metadata that cannot be written as JSON fails after the session and
  // messages were inserted.
  HistoryRunInput run =
      new_run("chat", {text("text", "hi")}, {text("text", "x", JsonValue(std::string("\xff")))});
  HistoryStore store = open();
  auto appended = append_history_run(store, run);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, HistoryErrc::Json);
  EXPECT_TRUE(appended.error().context.starts_with("JSON 编解码错误: ")) << appended.error().context;
  EXPECT_EQ(count("history_session"), 0);
  EXPECT_EQ(count("history_message"), 0);
  EXPECT_EQ(count("history_artifact"), 0);
  // The handle is usable afterwards.
  EXPECT_TRUE(append_history_run(store, new_run("chat", {}, {text("text", "ok")})));
}

TEST_F(HistoryStoreTest, AMissingInputFileFailsBeforeAnythingIsWritten) {
  const fs::path missing = home_.path() / "gone.wav";
  HistoryStore store = open();
  auto appended =
      append_history_run(store, new_run("asr", {file("audio", missing)}, {text("transcript", "x")}));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, HistoryErrc::Io);
  EXPECT_TRUE(appended.error().context.starts_with("IO 错误 " + missing.string() + ": "));
  EXPECT_EQ(count("history_session"), 0);
}

TEST_F(HistoryStoreTest, FilesAreCopiedOnlyWhenTheConfigurationAsksForIt) {
  const fs::path audio = home_.path() / "talk.wav";
  std::ofstream(audio) << "RIFF....";
  const auto stored_uri = [&]() {
    const int64_t id = append(new_run("asr", {file("audio", audio)}, {text("transcript", "words")}));
    HistoryStore store = open();
    auto detail = get_history_session(store, id);
    EXPECT_TRUE(detail);
    const HistoryArtifactRow& input = detail->messages.at(0).artifacts.at(0);
    EXPECT_EQ(input.bytes, 8);
    EXPECT_EQ(input.content, std::nullopt);
    return input.uri.value_or("");
  };
  EXPECT_EQ(stored_uri(), fs::canonical(audio).string());

  Config config = default_config();
  config.artifacts_copy_input = true;
  ASSERT_TRUE(save_config(config));
  const std::string copied = stored_uri();
  EXPECT_TRUE(copied.starts_with("artifacts/")) << copied;
  EXPECT_TRUE(fs::is_regular_file(db_path().parent_path() / copied));
}

TEST_F(HistoryStoreTest, AnUnreadableConfigurationOnlySwitchesCopyingOff) {
  ASSERT_TRUE(resolve_active_profile_dir());
  std::ofstream(db_path().parent_path() / "config.toml") << "artifacts_copy_input = [[[";
  ::testing::internal::CaptureStderr();
  auto store = open_history_store();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store) << store.error().context;
  EXPECT_FALSE(store->copy_input);
  EXPECT_TRUE(err.starts_with("[history] 读配置失败，artifacts 暂按默认（只引用不复制）：配置解析失败"))
      << err;
}

TEST_F(HistoryStoreTest, ListsByKindNewestFirstWithinLimitAndOffset) {
  const int64_t asr_old = append(new_run("asr", {text("text", "a")}, {}));
  const int64_t chat = append(new_run("chat", {text("text", "b")}, {}));
  const int64_t asr_new = append(new_run("asr", {text("text", "c")}, {}));
  // Distinct update times, independent of the clock's resolution.
  sql(
      fmt::format("UPDATE history_session SET updated_at = 1000 WHERE id = {};"
                  "UPDATE history_session SET updated_at = 2000 WHERE id = {};"
                  "UPDATE history_session SET updated_at = 3000 WHERE id = {};",
                  asr_old, chat, asr_new));
  HistoryStore store = open();
  const auto ids = [&](const std::optional<std::string>& kind, int64_t limit, int64_t offset) {
    std::vector<int64_t> out;
    auto listed = list_history_sessions(store, kind, limit, offset);
    EXPECT_TRUE(listed) << listed.error().context;
    for (const auto& s : listed.value_or(std::vector<HistorySessionSummary>{})) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids("asr", 10, 0), (std::vector<int64_t>{asr_new, asr_old}));
  EXPECT_EQ(ids(std::nullopt, 10, 0), (std::vector<int64_t>{asr_new, chat, asr_old}));
  EXPECT_EQ(ids(std::nullopt, 2, 1), (std::vector<int64_t>{chat, asr_old}));
  EXPECT_EQ(ids(std::nullopt, -5, 0), std::vector<int64_t>{});
  EXPECT_EQ(ids(std::nullopt, 0, 0), std::vector<int64_t>{});
  EXPECT_EQ(ids(std::nullopt, 1, -3), std::vector<int64_t>{asr_new});
  EXPECT_EQ(ids("translate", 10, 0), std::vector<int64_t>{});
}

TEST_F(HistoryStoreTest, DeletingRemovesRowsButNotCopiedFiles) {
  Config config = default_config();
  config.artifacts_copy_input = true;
  ASSERT_TRUE(save_config(config));
  const fs::path image = home_.path() / "scan.png";
  std::ofstream(image) << "png bytes";
  const int64_t id = append(new_run("ocr", {file("image", image)}, {text("markdown", "text")}));
  const int64_t kept = append(new_run("chat", {text("text", "hi")}, {text("text", "hello")}));

  HistoryStore store = open();
  auto detail = get_history_session(store, id);
  ASSERT_TRUE(detail);
  const fs::path copied = db_path().parent_path() / *detail->messages[0].artifacts[0].uri;
  ASSERT_TRUE(fs::exists(copied));

  auto none = delete_history_session(store, 12345);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto deleted = delete_history_session(store, id);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(count("history_session"), 1);
  EXPECT_EQ(count("history_message"), 2);
  EXPECT_EQ(count("history_artifact"), 2);
  EXPECT_TRUE(fs::exists(copied));
  EXPECT_TRUE(get_history_session(store, kept));
}

TEST_F(HistoryStoreTest, StoredRowsOutsideTheVocabulariesFailTheWholeRead) {
  struct Case {
    std::string damage;
    HistoryErrc kind;
    std::string context;
  };
  const std::vector<Case> cases = {
      {"UPDATE history_message SET role = 'User' WHERE seq = 0", HistoryErrc::DataCorrupt,
       "数据损坏: message.role 非法: User"},
      {"UPDATE history_message SET status = 'done' WHERE seq = 1", HistoryErrc::DataCorrupt,
       "数据损坏: message.status 非法: done"},
      {"UPDATE history_artifact SET direction = 'in'", HistoryErrc::DataCorrupt,
       "数据损坏: artifact.direction 非法: in"},
      {"UPDATE history_message SET seq = 'first' WHERE seq = 0", HistoryErrc::DataCorrupt,
       "数据损坏: 列 1 读取失败: Invalid column type Text at index: 1, name: seq"},
      {"UPDATE history_message SET latency_ms = 'slow' WHERE seq = 1", HistoryErrc::DataCorrupt,
       "数据损坏: 列 6 读取失败: Invalid column type Text at index: 6, name: latency_ms"},
      {"UPDATE history_artifact SET bytes = 'many'", HistoryErrc::Sqlite,
       "数据库错误: Invalid column type Text at index: 6, name: bytes"},
  };
  for (const Case& c : cases) {
    const int64_t id = append(new_run("chat", {text("text", "hi")}, {text("text", "hello")}));
    sql(c.damage);
    HistoryStore store = open();
    auto detail = get_history_session(store, id);
    ASSERT_FALSE(detail) << c.damage;
    EXPECT_EQ(detail.error().kind, c.kind) << c.damage;
    EXPECT_EQ(detail.error().context, c.context);
    sql("DELETE FROM history_session");
  }
}

TEST_F(HistoryStoreTest, MetadataThatDoesNotParseReadsAsNull) {
  const int64_t id = append(new_run("chat", {text("text", "hi")}, {text("text", "hello")}));
  sql("UPDATE history_session SET meta = '{broken'; UPDATE history_artifact SET meta = 'nope'");
  HistoryStore store = open();
  auto detail = get_history_session(store, id);
  ASSERT_TRUE(detail) << detail.error().context;
  EXPECT_TRUE(detail->meta.is_null());
  EXPECT_TRUE(detail->messages[0].artifacts[0].meta.is_null());
}

TEST_F(HistoryStoreTest, TheUniqueIndexRefusesASecondMessageWithTheSameSequenceNumber) {
  const int64_t id = append(new_run("chat", {text("text", "hi")}, {}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
  const std::string insert = fmt::format(
      "INSERT INTO history_message (session_id, seq, role, status, created_at) VALUES ({}, 0, 'user', 'ok', "
      "1)",
      id);
  EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_CONSTRAINT);
  sqlite3_close(db);
}

TEST_F(HistoryStoreTest, OpeningRefusesADamagedFileAndCreatesAMissingOne) {
  ASSERT_TRUE(resolve_active_profile_dir());
  EXPECT_FALSE(fs::exists(db_path()));
  {
    HistoryStore created = open();
    EXPECT_EQ(created.root_dir, db_path().parent_path());
  }
  EXPECT_TRUE(fs::exists(db_path()));

  fs::remove(db_path());
  fs::remove(db_path().string() + "-wal");
  fs::remove(db_path().string() + "-shm");
  std::ofstream(db_path(), std::ios::binary) << std::string(4096, 'x');
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = open_history_store();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HistoryErrc::Corrupt);
    EXPECT_EQ(refused.error().context, "历史库损坏，拒绝使用: " + db_path().string());
  }
  EXPECT_EQ(fs::file_size(db_path()), 4096u);
}

TEST_F(HistoryStoreTest, AProfileFolderThatCannotBeResolvedIsOther) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home_.data_root() / "profiles");
  fs::create_directory_symlink(elsewhere, home_.data_root() / "profiles" / "default");
  auto store = open_history_store();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, HistoryErrc::Other);
  EXPECT_TRUE(store.error().context.find("符号链接") != std::string::npos) << store.error().context;
}

}  // namespace
}  // namespace ardvex::history
