// Recording of one-shot runs: which runs become history entries and how
// they look, written into the store of a private HOME, and a real run of the
// tiny model through `run` in this process.
#include "commands/run/history_rec.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "../support/local_file_directory.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/history/store.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "commands/run/oneshot.hpp"

namespace ardvex::cli {
namespace {
namespace fs = std::filesystem;
using resolution::Category;

// A library whose catalog knows one model, found at `weights`.
class OneModelLibrary : public serve::LocalFileDirectory {
 public:
  OneModelLibrary(std::string id, Category category, fs::path weights)
      : id_(std::move(id)), category_(category), weights_(std::move(weights)) {}
  std::optional<resolution::CatalogEntry> find_catalog_model(std::string_view name) const override {
    if (name != id_) return std::nullopt;
    resolution::CatalogEntry e;
    e.id = id_;
    e.run_id = id_;
    e.category = category_;
    return e;
  }
  std::expected<serve::ModelArgument, std::string> resolve_model_argument(
      std::string_view name) const override {
    if (name == id_) return weights_;
    return LocalFileDirectory::resolve_model_argument(name);
  }

 private:
  std::string id_;
  Category category_;
  fs::path weights_;
};

std::vector<history::HistorySessionSummary> all_sessions() {
  auto store = history::open_history_store();
  EXPECT_TRUE(store) << store.error().context;
  if (!store) return {};
  auto listed = history::list_history_sessions(*store, std::nullopt, 100, 0);
  EXPECT_TRUE(listed) << listed.error().context;
  return listed.value_or(std::vector<history::HistorySessionSummary>{});
}

history::HistorySessionDetail only_session() {
  const auto sessions = all_sessions();
  EXPECT_EQ(sessions.size(), 1u);
  auto store = history::open_history_store();
  auto detail = history::get_history_session(*store, sessions.empty() ? -1 : sessions[0].id);
  EXPECT_TRUE(detail) << detail.error().context;
  return detail.value_or(history::HistorySessionDetail{});
}

const std::string& text_of(const history::HistoryArtifactInput& artifact) {
  return std::get<history::TextSource>(artifact.source).text;
}

TEST(CliHistoryRec, SessionKindFollowsTheCatalogCategory) {
  struct Case {
    std::optional<Category> category;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {Category::CodeAgent, "code"}, {Category::Ocr, "ocr"},
      {Category::Asr, "asr"},        {Category::Translate, "translate"},
      {Category::Chat, "chat"},      {Category::Other, "chat"},
      {std::nullopt, "chat"},        {Category::Embed, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_session_kind(c.category), c.kind);
}

TEST(CliHistoryRec, ATextRunBecomesOneSessionWithPromptAnswerAndTimings) {
  auto entry =
      chat_run_entry(Category::Translate, "Qwen3-4B", "  翻译这句\n", "Translate this\n", 21, 5, 830);
  ASSERT_TRUE(entry);
  const auto& session = std::get<history::NewSession>(entry->session);
  EXPECT_EQ(session.kind, "translate");
  EXPECT_EQ(session.title, std::nullopt);
  EXPECT_EQ(session.meta.dump(), R"({"source":"cli"})");
  EXPECT_EQ(entry->model_id, "Qwen3-4B");
  EXPECT_FALSE(entry->is_error);
  EXPECT_EQ(entry->latency_ms, 830);
  EXPECT_EQ(entry->prompt_tokens, 21);
  EXPECT_EQ(entry->completion_tokens, 5);
  ASSERT_EQ(entry->inputs.size(), 1u);
  EXPECT_EQ(entry->inputs[0].kind, "text");
  EXPECT_EQ(text_of(entry->inputs[0]), "  翻译这句\n");  // as the run had it, not trimmed
  ASSERT_EQ(entry->outputs.size(), 1u);
  EXPECT_EQ(entry->outputs[0].kind, "text");
  EXPECT_EQ(text_of(entry->outputs[0]), "Translate this\n");

  EXPECT_FALSE(chat_run_entry(Category::Embed, "bge", "text", "[0.1]", 1, 0, 1));
  EXPECT_FALSE(chat_run_entry(Category::Chat, "m", "hi", " \n\t\u3000", 1, 1, 1));
  EXPECT_FALSE(chat_run_entry(Category::Chat, "m", "  ", "answer", 1, 1, 1));
}

TEST(CliHistoryRec, AFileRunIsTitledByTheInputFileName) {
  auto ocr = file_run_entry("ocr-model", "ocr", "scans/page 1.png", "# Page\ntext", "markdown");
  ASSERT_TRUE(ocr);
  const auto& session = std::get<history::NewSession>(ocr->session);
  EXPECT_EQ(session.kind, "ocr");
  EXPECT_EQ(session.title, "page 1.png");
  EXPECT_EQ(session.meta.dump(), R"({"source":"cli"})");
  EXPECT_EQ(ocr->model_id, "ocr-model");
  EXPECT_EQ(ocr->latency_ms, std::nullopt);
  EXPECT_EQ(ocr->prompt_tokens, std::nullopt);
  ASSERT_EQ(ocr->inputs.size(), 1u);
  EXPECT_EQ(ocr->inputs[0].kind, "image");
  EXPECT_EQ(std::get<history::FileSource>(ocr->inputs[0].source).path, fs::path("scans/page 1.png"));
  EXPECT_EQ(ocr->outputs[0].kind, "markdown");
  EXPECT_EQ(text_of(ocr->outputs[0]), "# Page\ntext");

  auto asr = file_run_entry("asr-model", "asr", "talk.wav", "你好", "transcript");
  ASSERT_TRUE(asr);
  EXPECT_EQ(asr->inputs[0].kind, "audio");
  EXPECT_EQ(asr->outputs[0].kind, "transcript");

  auto odd = file_run_entry("ocr-model", "ocr", fs::path(std::string("scan-\xff.png")), "text", "markdown");
  ASSERT_TRUE(odd);
  EXPECT_EQ(std::get<history::NewSession>(odd->session).title, std::nullopt);
  EXPECT_FALSE(file_run_entry("ocr-model", "ocr", "page.png", "  \n", "markdown"));
}

TEST(CliHistoryRec, RecordsAnOcrRunThatRefersToItsImage) {
  ardvex::testing::TempHome home;
  const fs::path scans = home.path() / "scans";
  fs::create_directories(scans);
  std::ofstream(scans / "page 1.png") << "png bytes";
  record_file_run("ocr-model", "ocr", scans / "page 1.png", "# Page", "markdown");

  const auto detail = only_session();
  EXPECT_EQ(detail.kind, "ocr");
  EXPECT_EQ(detail.title, "page 1.png");
  ASSERT_EQ(detail.messages.size(), 2u);
  EXPECT_EQ(detail.messages[0].artifacts.at(0).uri, fs::canonical(scans / "page 1.png").string());
  EXPECT_EQ(detail.messages[1].model_id, "ocr-model");
  EXPECT_EQ(detail.messages[1].artifacts.at(0).content, "# Page");
  EXPECT_EQ(detail.messages[1].artifacts.at(0).kind, "markdown");
}

TEST(CliHistoryRec, AFailedRecordOnlyWarns) {
  ardvex::testing::TempHome home;
  // The input file is gone by the time the run is recorded.
  const fs::path gone = home.path() / "gone.png";
  ::testing::internal::CaptureStderr();
  record_file_run("ocr-model", "ocr", gone, "# Page", "markdown");
  const std::string write_warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(write_warning.find("写执行记录失败（已忽略，不影响本次结果）: IO 错误 " + gone.string() + ": "),
            std::string::npos)
      << write_warning;
  EXPECT_TRUE(all_sessions().empty());

  const fs::path db = *resolve_active_profile_dir() / "ardvex.sqlite";
  fs::remove(db);
  fs::remove(db.string() + "-wal");
  fs::remove(db.string() + "-shm");
  std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
  OneModelLibrary library("tiny", Category::Chat, ardvex::testing::tiny_chat_model());
  ::testing::internal::CaptureStderr();
  record_chat_run(library, "tiny", "hi", "hello", 3, 1, 10);
  const std::string open_warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(open_warning.find("打开历史库失败（已忽略）: 历史库损坏，拒绝使用: " + db.string()),
            std::string::npos)
      << open_warning;
  EXPECT_EQ(fs::file_size(db), 4096u);
}

// `run` in this process on a model that answers "a" and stops by itself.
TEST(CliHistoryRec, ARunIsRecordedUnderTheKindOfItsCatalogCategory) {
  ardvex::testing::TempHome home;
  OneModelLibrary library("tiny-code", Category::CodeAgent,
                          ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf");
  std::istringstream in("");
  std::FILE* out = std::tmpfile();
  OneshotIo io;
  io.in = &in;
  io.out = out;
  auto result = run_oneshot_with(library, "tiny-code", "写个函数", false, false, io);
  std::fclose(out);
  ASSERT_TRUE(result) << result.error().message();

  const auto detail = only_session();
  EXPECT_EQ(detail.kind, "code");
  EXPECT_EQ(detail.title, "写个函数");
  ASSERT_EQ(detail.messages.size(), 2u);
  EXPECT_EQ(detail.messages[0].artifacts.at(0).content, "写个函数");
  EXPECT_EQ(detail.messages[1].model_id, "tiny-code");
  EXPECT_EQ(detail.messages[1].artifacts.at(0).content, "a");
}

}  // namespace
}  // namespace ardvex::cli
