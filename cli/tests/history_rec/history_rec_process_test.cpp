// `ardvex run` as a real process leaves its run in the history store of the
// active profile: prompt, answer and timings. Runs cut off by a limit,
// embedding runs and empty answers leave nothing, and a damaged database
// only costs the record.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/history/store.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {
namespace fs = std::filesystem;

class CliHistoryRecProcess : public ::testing::Test {
 protected:
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  std::vector<history::HistorySessionSummary> sessions() {
    auto store = history::open_history_store();
    EXPECT_TRUE(store) << store.error().context;
    if (!store) return {};
    auto listed = history::list_history_sessions(*store, std::nullopt, 100, 0);
    EXPECT_TRUE(listed) << listed.error().context;
    return listed.value_or(std::vector<history::HistorySessionSummary>{});
  }
  history::HistorySessionDetail session(int64_t id) {
    auto store = history::open_history_store();
    auto detail = history::get_history_session(*store, id);
    EXPECT_TRUE(detail) << detail.error().context;
    return detail.value_or(history::HistorySessionDetail{});
  }

  ardvex::testing::TempHome home_;
  const std::string brief_ = (ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf").string();
};

TEST_F(CliHistoryRecProcess, ARunOfTheTinyModelIsRecordedWithPromptAnswerAndTimings) {
  const auto printed = ardvex({"run", brief_, "hi"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const auto as_json = ardvex({"run", brief_, "hi", "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const auto record = nlohmann::json::parse(as_json.out);
  const std::string answer = record["content"];
  EXPECT_EQ(printed.out, answer + "\n");
  ASSERT_FALSE(answer.empty());

  const auto listed = sessions();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& summary : listed) {
    const auto detail = session(summary.id);
    EXPECT_EQ(detail.kind, "chat");
    EXPECT_EQ(detail.title, "hi");
    EXPECT_EQ(detail.meta.dump(), R"({"source":"cli"})");
    ASSERT_EQ(detail.messages.size(), 2u);
    const auto& user = detail.messages[0];
    EXPECT_EQ(user.role, history::HistoryRole::User);
    ASSERT_EQ(user.artifacts.size(), 1u);
    EXPECT_EQ(user.artifacts[0].kind, "text");
    EXPECT_EQ(user.artifacts[0].content, "hi");
    const auto& reply = detail.messages[1];
    EXPECT_EQ(reply.role, history::HistoryRole::Assistant);
    EXPECT_EQ(reply.status, history::HistoryStatus::Ok);
    EXPECT_EQ(reply.model_id, brief_);
    ASSERT_TRUE(reply.latency_ms);
    EXPECT_GE(*reply.latency_ms, 0);
    EXPECT_EQ(reply.prompt_tokens, record["usage"]["prompt_tokens"].get<int64_t>());
    EXPECT_EQ(reply.completion_tokens, record["usage"]["completion_tokens"].get<int64_t>());
    ASSERT_EQ(reply.artifacts.size(), 1u);
    EXPECT_EQ(reply.artifacts[0].kind, "text");
    EXPECT_EQ(reply.artifacts[0].content, answer);
  }
}

TEST_F(CliHistoryRecProcess, CutOffEmbeddingAndEmptyRunsLeaveNoRecord) {
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config));
  using ardvex::testing::LibraryModel;
  const std::vector<LibraryModel> library = {
      {"tinychat", "v1", {"tiny-chat"}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}},
      {"tinyembed",
       "v1",
       {"tiny-embed"},
       models::Category::embed,
       {{ardvex::testing::test_models_dir() / "tiny-bert.gguf"}}},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  {
    auto store = settings::open_model_settings_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(settings::set_model_setting(*store, "tinychat:v1", settings::ModelSettingKey::MaxOutputTokens,
                                            uint32_t{4}));
  }

  // The random model never ends by itself: its answer stops at the limit.
  const auto cut_off = ardvex({"run", "tiny-chat", "hi"});
  EXPECT_EQ(cut_off.status, 0) << cut_off.err;
  const auto embedded = ardvex({"run", "tiny-embed", "hi"});
  EXPECT_EQ(embedded.status, 0) << embedded.err;
  EXPECT_TRUE(embedded.out.starts_with("[")) << embedded.out;
  // Ends at once: an empty answer.
  const auto empty =
      ardvex({"run", (ardvex::testing::test_models_dir() / "tiny-qwen2-eog.gguf").string(), "hi"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "\n");

  EXPECT_TRUE(sessions().empty());
}

TEST_F(CliHistoryRecProcess, ADamagedDatabaseOnlyCostsTheRecord) {
  const fs::path db = *resolve_active_profile_dir() / "ardvex.sqlite";
  std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
  const auto result = ardvex({"run", brief_, "hi"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "a\n");
  EXPECT_NE(result.err.find("打开历史库失败（已忽略）: 历史库损坏，拒绝使用: " + db.string()),
            std::string::npos)
      << result.err;
  EXPECT_EQ(fs::file_size(db), 4096u);
}

}  // namespace
}  // namespace ardvex::cli
