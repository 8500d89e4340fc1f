// Several processes writing the history at once: every append lands, with
// sequence numbers that neither repeat nor leave gaps, and a writer waits for
// another process's write lock instead of failing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <set>
#include <thread>

#include "ardvex/common/profiles.hpp"
#include "ardvex/history/store.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::history {
namespace {

constexpr int kAppendsPerWriter = 40;

HistoryRunInput turn(int64_t session, std::string words) {
  HistoryRunInput run;
  run.session = ExistingSession{session};
  run.model_id = "m";
  run.inputs = {{"text", TextSource{words}, JsonValue()}};
  run.outputs = {{"text", TextSource{words + " answered"}, JsonValue()}};
  return run;
}

// Appends one run per store handle, as every caller does.
int append_many(int64_t session, const std::string& writer) {
  for (int i = 0; i < kAppendsPerWriter; ++i) {
    auto store = open_history_store();
    if (!store) return 10;
    if (!append_history_run(*store, turn(session, writer + "-" + std::to_string(i)))) return 11;
  }
  return 0;
}

class HistoryStoreProcess : public ::testing::Test {
 protected:
  ardvex::testing::TempHome home_;
};

TEST_F(HistoryStoreProcess, TwoProcessesAppendingAtOnceLoseNothing) {
  int64_t session = 0;
  {
    auto store = open_history_store();
    ASSERT_TRUE(store) << store.error().context;
    HistoryRunInput first;
    first.session = NewSession{"chat", std::nullopt, JsonValue{{"source", "cli"}}};
    first.outputs = {{"text", TextSource{"start"}, JsonValue()}};
    auto id = append_history_run(*store, first);
    ASSERT_TRUE(id) << id.error().context;
    session = *id;
  }  // no connection is open across the fork

  const auto writer = [&](const std::string& name) {
    return [&, name](ardvex::testing::ChildSignals& signals) {
      signals.ready();
      signals.wait_for_release();
      return append_many(session, name);
    };
  };
  ardvex::testing::ForkedChild a(writer("a"));
  ardvex::testing::ForkedChild b(writer("b"));
  ASSERT_TRUE(a.wait_ready());
  ASSERT_TRUE(b.wait_ready());
  a.release();
  b.release();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);

  auto store = open_history_store();
  ASSERT_TRUE(store);
  auto detail = get_history_session(*store, session);
  ASSERT_TRUE(detail) << detail.error().context;
  ASSERT_EQ(detail->messages.size(), 1u + 4u * kAppendsPerWriter);
  std::set<std::string> prompts;
  for (size_t i = 0; i < detail->messages.size(); ++i) {
    const HistoryMessageRow& m = detail->messages[i];
    EXPECT_EQ(m.seq, static_cast<int64_t>(i));
    ASSERT_EQ(m.artifacts.size(), 1u);
    if (m.role == HistoryRole::User) {
      prompts.insert(*m.artifacts[0].content);
      // Each run's answer directly follows its prompt.
      ASSERT_LT(i + 1, detail->messages.size());
      EXPECT_EQ(*detail->messages[i + 1].artifacts[0].content, *m.artifacts[0].content + " answered");
    }
  }
  EXPECT_EQ(prompts.size(), 2u * kAppendsPerWriter);
}

TEST_F(HistoryStoreProcess, AnAppendWaitsForAnotherProcessesWriteLock) {
  ASSERT_TRUE(open_history_store());
  const auto db_path = *resolve_active_profile_dir() / "ardvex.sqlite";
  ardvex::testing::ForkedChild holder([&](ardvex::testing::ChildSignals& signals) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return 1;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 2;
    signals.ready();
    // Held well inside the writer's five seconds of patience.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 3;
  });
  ASSERT_TRUE(holder.wait_ready());
  auto store = open_history_store();
  ASSERT_TRUE(store) << store.error().context;
  HistoryRunInput run;
  run.session = NewSession{"chat", std::nullopt, JsonValue()};
  run.outputs = {{"text", TextSource{"waited"}, JsonValue()}};
  auto id = append_history_run(*store, run);
  EXPECT_TRUE(id) << id.error().context;
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
}  // namespace ardvex::history
