#include "app/model_download.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/desktop.hpp"
#include "app/desktop_host.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

using testing::own_children;
using testing::wait_until;

TEST(DesktopModelDownload, StatusTextFollowsTheRunsPhase) {
  set_ui_language("en");
  Desktop desktop{DesktopPrefs{}};
  EXPECT_EQ(download_status_text(desktop), "Downloading…");
  desktop.library.download_progress = TextPair{"42", "7.5"};
  EXPECT_EQ(download_status_text(desktop), "Downloading 42% · 7.5 MB/s");
  desktop.library.download_destination = "/disk/m";
  desktop.library.download_verifying = true;
  EXPECT_EQ(download_status_text(desktop), "Verifying… → /disk/m");
  set_ui_language("zh");
  EXPECT_EQ(download_status_text(desktop), "校验中… · 写入 /disk/m");
  set_ui_language("en");
}

TEST(DesktopModelDownload, OnlyAClearAnswerLetsTheDownloadGoOn) {
  set_ui_language("en");
  using Verdict = LibraryResult<DownloadCheckVerdict>;
  EXPECT_TRUE(std::holds_alternative<DownloadGoesOn>(gate_from_check(Verdict{NoObjection{}})));
  const DownloadGate failed = gate_from_check(Verdict{fail(LibraryQueryErrc::BadResponse, std::string("not JSON"))});
  ASSERT_TRUE(std::holds_alternative<DownloadStopped>(failed));
  EXPECT_EQ(std::get<DownloadStopped>(failed).message, "The pre-download check gave no answer: not JSON");
  const DownloadGate too_big = gate_from_check(Verdict{NotFitting{"needs 64GB"}});
  EXPECT_EQ(std::get<DownloadStopped>(too_big).message, "needs 64GB");
  EXPECT_TRUE(std::holds_alternative<FrontierChecks>(gate_from_check(Verdict{FrontierChecks{}})));
}

TEST(DesktopModelDownload, ASecondStartWhileOneRunsChangesNothing) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    LibraryState& library = f.state().library;
    library.downloading_model_id = "a";
    library.download_generation = 7;
    library.download_error = "earlier";
    library.download_blocked = TextPair{"b", "too big"};
    start_model_download(f, "c");
  });
  const LibraryState& library = frame.state().library;
  EXPECT_EQ(library.downloading_model_id, "a");
  EXPECT_EQ(library.download_generation, 7u);
  EXPECT_EQ(library.download_error, "earlier");
  EXPECT_TRUE(library.download_blocked.has_value());
}

TEST(DesktopModelDownload, TheGateDownloadsTheFirstPlainModelOfItsCapability) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    auto entry = [](std::string id, std::string category, bool derived, bool companion) {
      ModelEntryView m;
      m.id = std::move(id);
      m.category = std::move(category);
      m.derived = derived;
      m.companion = companion;
      return m;
    };
    f.state().library.models = {entry("chat-a", "chat", false, false), entry("asr-tuned", "asr", true, false),
                                 entry("asr-aligner", "asr", false, true), entry("asr-b", "asr", false, false)};
    download_gate_model(f);
    EXPECT_FALSE(f.state().library.downloading_model_id.has_value()) << "no gate, no download";
    f.state().library.model_gate_capability = CapabilityKind::Asr;
    download_gate_model(f);
    EXPECT_EQ(f.state().library.downloading_model_id, "asr-b");
    cancel_model_download(f);
  });
}

// A private HOME with a catalog of one tiny chat model that the fake hub
// serves slowly enough for progress to be seen.
class DesktopModelDownloadProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
    const std::vector<ardvex::testing::LibraryModel> library = {
        {"tinyd", "v1", {}, models::Category::chat, {{weights}}, true, false, false}};
    ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
    ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
    served.source = weights;
    hub_.add_repo("ardvex-tests/tinyd", {served});
    endpoints_.emplace(hub_);
  }

  bool installed(const std::string& id) {
    const auto ids = query_installed_models_json();
    return ids && std::ranges::find(*ids, id) != ids->end();
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::FakeHub hub_;
  std::optional<ardvex::testing::HubEndpointsInEnv> endpoints_;
  UpdateFrame frame_{Desktop(DesktopPrefs{}), DesktopHost{}};
};

TEST_F(DesktopModelDownloadProcess, DownloadsWithMovingProgressAndLandsInTheInstalledSet) {
  hub_.set_chunk_delay(std::chrono::milliseconds(30));
  frame_.update([](Frame& f) { start_model_download(f, "tinyd-v1"); });
  std::vector<std::string> statuses;
  std::optional<std::filesystem::path> log;
  ASSERT_TRUE(wait_until(
      [&] {
        const LibraryState& library = frame_.state().library;
        if (library.download_log_path) log = library.download_log_path;
        if (library.download_progress) {
          const std::string text = download_status_text(frame_.state());
          if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
        }
        return !library.downloading_model_id;
      },
      std::chrono::seconds(90)));
  const LibraryState& library = frame_.state().library;
  EXPECT_FALSE(library.download_error.has_value()) << *library.download_error;
  EXPECT_TRUE(library.installed_model_ids.contains("tinyd-v1"));
  EXPECT_FALSE(library.download_progress.has_value());
  EXPECT_EQ(frame_.state().engine.ready_capability_count, 0u) << "no models list read yet";
  ASSERT_GE(statuses.size(), 2u) << "the percent moved";
  EXPECT_TRUE(statuses.front().starts_with("Downloading ")) << statuses.front();
  EXPECT_NE(statuses.front().find(" MB/s"), std::string::npos);
  ASSERT_TRUE(log.has_value());
  EXPECT_FALSE(std::filesystem::exists(*log));
  EXPECT_TRUE(installed("tinyd-v1"));
  std::string seen;
  const bool none_left = wait_until([&] {
    for (pid_t pid : own_children()) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      if (seen.find(line.substr(0, 30)) == std::string::npos) seen += line.substr(0, 60) + " | ";
    }
    return own_children().empty();
  });
  EXPECT_TRUE(none_left) << seen;
}

TEST_F(DesktopModelDownloadProcess, CancelEndsTheChildAndLeavesNoModel) {
  hub_.set_chunk_delay(std::chrono::milliseconds(400));
  frame_.update([](Frame& f) { start_model_download(f, "tinyd-v1"); });
  ASSERT_TRUE(wait_until([&] { return frame_.state().library.download_progress.has_value(); },
                         std::chrono::seconds(60)));
  const std::filesystem::path log = frame_.state().library.download_log_path.value();
  ASSERT_FALSE(own_children().empty());
  frame_.update([](Frame& f) { cancel_model_download(f); });

  const LibraryState& library = frame_.state().library;
  EXPECT_FALSE(library.downloading_model_id.has_value());
  EXPECT_FALSE(library.download_progress.has_value());
  EXPECT_FALSE(library.download_log_path.has_value());
  EXPECT_FALSE(library.download_child.occupied());
  EXPECT_TRUE(own_children().empty()) << "ended and reaped by the cancel";
  EXPECT_FALSE(std::filesystem::exists(log));
  // The follower's next poll ends quietly: nothing comes back.
  testing::wait_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_FALSE(library.download_error.has_value());
  EXPECT_FALSE(library.installed_model_ids.contains("tinyd-v1"));
  EXPECT_FALSE(installed("tinyd-v1"));
  EXPECT_FALSE(std::filesystem::exists(home_.data_root() / "models" / "tinyd-v1"));
}

TEST_F(DesktopModelDownloadProcess, ANoFitVerdictStopsBeforeTheDownloadAndForcingGoesOn) {
  ASSERT_TRUE(run_cli_checked({"config", "set", "memory_guard", "custom"}).has_value());
  ASSERT_TRUE(run_cli_checked({"config", "set", "memory_guard_max_gb", "0.001"}).has_value());
  frame_.update([](Frame& f) { start_model_download(f, "tinyd-v1"); });
  ASSERT_TRUE(wait_until([&] { return !frame_.state().library.downloading_model_id; }, std::chrono::seconds(30)));
  const auto& blocked = frame_.state().library.download_blocked;
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(blocked->first, "tinyd-v1");
  EXPECT_FALSE(blocked->second.empty());
  EXPECT_TRUE(own_children().empty()) << "no download was started";
  EXPECT_FALSE(installed("tinyd-v1"));

  frame_.update([](Frame& f) { start_model_download(f, "tinyd-v1", true); });
  EXPECT_FALSE(frame_.state().library.download_blocked.has_value());
  ASSERT_TRUE(wait_until([&] { return !frame_.state().library.downloading_model_id; }, std::chrono::seconds(90)));
  EXPECT_TRUE(frame_.state().library.installed_model_ids.contains("tinyd-v1"))
      << frame_.state().library.download_error.value_or("");
}

}  // namespace
}  // namespace ardvex::desktop
