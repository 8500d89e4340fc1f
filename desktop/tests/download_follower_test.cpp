#include "app/download_follower.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "app/desktop.hpp"
#include "app/desktop_host.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopDownloadFollower, ReadsProgressVerifyingAndLanding) {
  const DownloadReading reading = read_download_reading("⬇ m 5% · 1/9 MB · 4.5 MB/s\r⬇ 落位：/models/m\n校验中…\n");
  EXPECT_FALSE(reading.progress.has_value());
  EXPECT_TRUE(reading.verifying);
  EXPECT_EQ(reading.destination, "/models/m");
}

TEST(DesktopDownloadFollower, ReadingsApplyOnlyToTheCurrentRun) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) { f.state().library.download_generation = 3; });
  const DownloadReading reading{DownloadProgress{"42", "7.5"}, false, std::nullopt};
  unsigned unrendered = 0;
  frame.update([&](Frame& f) { apply_download_progress(f, 2, reading, unrendered); });
  EXPECT_FALSE(frame.state().library.download_progress.has_value());
  frame.update([&](Frame& f) { apply_download_progress(f, 3, reading, unrendered); });
  EXPECT_EQ(frame.state().library.download_progress, (TextPair{"42", "7.5"}));
}

TEST(DesktopDownloadFollower, ASpeedChangeAloneRedrawsEveryFourthPoll) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  QSignalSpy renders(&frame, &UpdateFrame::render_due);
  unsigned unrendered = 0;
  const auto poll = [&](DownloadReading reading) {
    frame.update([&](Frame& f) { apply_download_progress(f, 0, reading, unrendered); });
    frame.flush();
  };
  poll({DownloadProgress{"10", "1.0"}, false, std::nullopt});
  EXPECT_EQ(renders.count(), 1);
  for (const char* speed : {"2.0", "3.0", "4.0"}) poll({DownloadProgress{"10", speed}, false, std::nullopt});
  EXPECT_EQ(renders.count(), 1) << "three polls with only a new speed";
  poll({DownloadProgress{"10", "5.0"}, false, std::nullopt});
  EXPECT_EQ(renders.count(), 2) << "the fourth one redraws";
  EXPECT_EQ(frame.state().library.download_progress, (TextPair{"10", "5.0"}));
  poll({DownloadProgress{"10", "5.0"}, true, std::nullopt});
  EXPECT_EQ(renders.count(), 3) << "the verifying phase starts";
  poll({DownloadProgress{"11", "5.0"}, true, std::string("/m")});
  EXPECT_EQ(renders.count(), 4);
  EXPECT_EQ(frame.state().library.download_destination, "/m");
}

// Starts a download of `model` into a slot and follows it on a worker.
struct FollowedDownload {
  ChildSlot slot;
  std::filesystem::path log;
  pid_t pid = -1;
  std::future<RunOutcome> outcome;
};

FollowedDownload follow(UpdateFrame& frame, const std::string& model) {
  FollowedDownload d;
  auto run = start_download_run(model, true, std::nullopt);
  EXPECT_TRUE(run.has_value());
  d.log = run->log_path;
  d.pid = run->child.pid();
  d.slot.put(std::move(run->child));
  d.outcome = std::async(std::launch::async, [f = QPointer<UpdateFrame>(&frame), slot = d.slot, log = d.log] {
    return follow_download_run(f, 0, slot, log, std::chrono::milliseconds(50));
  });
  return d;
}

RunOutcome wait_for(std::future<RunOutcome>& outcome) {
  EXPECT_TRUE(testing::wait_until(
      [&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(30)));
  return outcome.get();
}

TEST(DesktopDownloadFollower, FailedRunReportsItsLogAndCancelEndsQuietly) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});

  FollowedDownload failed = follow(frame, "no-such-model");
  const RunOutcome end = wait_for(failed.outcome);
  EXPECT_EQ(end.kind, RunOutcome::Kind::Failed);
  EXPECT_FALSE(end.message.empty());
  EXPECT_NE(end.message, translate_ui_key("models.dl_failed")) << "the log's own reason";
  EXPECT_FALSE(failed.slot.occupied());
  EXPECT_FALSE(std::filesystem::exists(failed.log));
  EXPECT_TRUE(::kill(failed.pid, 0) != 0 && errno == ESRCH);

  // The stop action: a new generation and the child ended.
  FollowedDownload stopped = follow(frame, "no-such-model-either");
  frame.update([](Frame& f) { ++f.state().library.download_generation; });
  stopped.slot.end();
  EXPECT_EQ(wait_for(stopped.outcome).kind, RunOutcome::Kind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(stopped.log));
  EXPECT_TRUE(::kill(stopped.pid, 0) != 0 && errno == ESRCH);
}

TEST(DesktopDownloadFollower, FollowsAHubDownloadToItsEndWithRisingReadings) {
  ardvex::testing::TempHome home;
  ardvex::testing::FakeHub hub;
  const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinyd", "v1", {}, models::Category::chat, {{weights}}, true, false, false}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
  served.source = weights;
  hub.add_repo("ardvex-tests/tinyd", {served});
  hub.set_chunk_delay(std::chrono::milliseconds(30));
  const ardvex::testing::HubEndpointsInEnv endpoints(hub);

  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  FollowedDownload run = follow(frame, "tinyd:v1");
  std::vector<int> percents;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        if (const auto& progress = frame.state().library.download_progress) {
          const int percent = std::stoi(progress->first);
          if (percents.empty() || percents.back() != percent) percents.push_back(percent);
        }
        return run.outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(60)));
  const RunOutcome end = run.outcome.get();
  EXPECT_EQ(end.kind, RunOutcome::Kind::Succeeded) << end.message;
  ASSERT_GE(percents.size(), 2u);
  EXPECT_TRUE(std::ranges::is_sorted(percents));
  EXPECT_FALSE(std::filesystem::exists(run.log));
  EXPECT_TRUE(std::filesystem::exists(home.data_root() / "models" / "tinyd-v1"));
}

}  // namespace
}  // namespace ardvex::desktop
