// One catalog refresh against a fake feed on 127.0.0.1, in this process and
// a private HOME: the size limit, a rejected feed that is asked again, and
// the serve-start loop that retries a stale cache and gives up.
#include "ardvex/models/catalog_refresh.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_cache.hpp"
#include "ardvex/models/catalog_file.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "commands/serve/serve_start.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using models::CatalogRefreshOutcome;

std::string feed_document(std::int64_t version) {
  models::Variant v;
  v.id = "2b-q8_0";
  v.tier = "2b";
  v.params = "2B";
  v.sources = {{"huggingface", "owner/repo"}};
  v.ready = true;
  v.min_mac_gb = 8;
  models::Family family{"feedfam", {models::Category::chat}, "2b-q8_0", "from the feed", {}, std::nullopt,
                        {}};
  family.variants = {v};
  return models::catalog_file_to_json(models::CatalogFile{version, {family}, {}});
}

class CliCatalogRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<serve::testing::ServerThread>([this](httplib::Server& s) {
      s.Get("/catalog", [this](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        std::lock_guard lock(mutex_);
        res.set_content(body_, "application/json");
      });
    });
    ::setenv("ARDVEX_CLOUD_URL", base().c_str(), 1);  // TempHome restores it
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  void serve_body(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<serve::testing::ServerThread> server_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::string body_;
};

TEST_F(CliCatalogRefresh, AcceptsExactlyOneMebibyteAndRefusesOneByteMore) {
  std::string body = feed_document(models::builtin_catalog_version());
  body.resize(models::kCatalogFeedMaxBytes, ' ');
  serve_body(body);
  auto refreshed = models::refresh_catalog_from(base());
  EXPECT_EQ(refreshed.outcome, CatalogRefreshOutcome::Refreshed) << refreshed.message;
  EXPECT_EQ(refreshed.entries, 1u);
  EXPECT_TRUE(fs::exists(models::cached_catalog_path()));

  body.push_back(' ');
  serve_body(body);
  auto refused = models::refresh_catalog_from(base());
  EXPECT_EQ(refused.outcome, CatalogRefreshOutcome::Rejected);
  EXPECT_EQ(refused.message, "精选清单响应过大（> 1048576 字节），拒绝");
}

TEST_F(CliCatalogRefresh, EveryAttemptAsksTheFeedAgainAfterARejection) {
  serve_body("not a catalog");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(models::refresh_catalog_from(base()).outcome, CatalogRefreshOutcome::Rejected);
    EXPECT_EQ(requests_.load(), attempt);
  }
  serve_body(feed_document(models::builtin_catalog_version()));
  EXPECT_EQ(models::refresh_catalog_from(base()).outcome, CatalogRefreshOutcome::Refreshed);
  EXPECT_EQ(requests_.load(), 4);
  EXPECT_TRUE(fs::exists(models::cached_catalog_path()));
}

TEST_F(CliCatalogRefresh, AnUnreachableFeedIsNoRejection) {
  const std::string closed = "http://127.0.0.1:9";
  auto failed = models::refresh_catalog_from(closed);
  EXPECT_EQ(failed.outcome, CatalogRefreshOutcome::Failed);
  EXPECT_TRUE(failed.message.starts_with("拉取精选清单失败: ")) << failed.message;
}

// The loop on a fake clock: each sleep moves it on.
struct LoopRun {
  std::vector<long> sleeps;
  std::chrono::steady_clock::time_point now{};
  void run() {
    run_catalog_refresh_loop({std::chrono::seconds(7200), [this] { return now; },
                              [this](std::chrono::seconds d) {
                                sleeps.push_back(static_cast<long>(d.count()));
                                now += d;
                              }});
  }
};

TEST_F(CliCatalogRefresh, LoopEndsAfterOneAttemptWithoutACache) {
  serve_body("not a catalog");
  LoopRun loop;
  loop.run();
  EXPECT_TRUE(loop.sleeps.empty());
  EXPECT_EQ(requests_.load(), 1);
}

TEST_F(CliCatalogRefresh, LoopRetriesAStaleCacheAndGivesUpAfterTwoHours) {
  // The feed lags behind the compiled-in catalog, so the cache stays stale.
  serve_body(feed_document(models::builtin_catalog_version() - 1));
  LoopRun loop;
  loop.run();
  EXPECT_TRUE(models::cached_catalog_rejected());
  // Every 300 s, each round asking the feed, until two hours have passed.
  EXPECT_EQ(loop.sleeps, std::vector<long>(24, 300));
  EXPECT_EQ(requests_.load(), 25);
}

}  // namespace
}  // namespace ardvex::cli
