// The GPU backend download from a download server on 127.0.0.1, followed
// through the real `ardvex backends download` with moving progress; its
// failure, the offer's dismissal and the shared follower's end states.
#include "app/backend_download.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSignalSpy>
#include <fstream>

#include "app/desktop_host.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/models/backend_index.hpp"
#include "ardvex/models/store_records.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/engine_queries.hpp"
#include "serve/long_runs.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

class DesktopBackendDownloadProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    ::setenv(models::kBackendsCdnEnv, hub.cdn_base().c_str(), 1);
    ::setenv(models::kBackendsAllowLoopbackHttpEnv, "1", 1);
    ::setenv(models::kBackendsNoIndexEnv, "1", 1);
  }
  void TearDown() override {
    ::unsetenv(models::kBackendsCdnEnv);
    ::unsetenv(models::kBackendsAllowLoopbackHttpEnv);
    ::unsetenv(models::kBackendsNoIndexEnv);
    set_ui_language("zh");
  }

  // A package big and slow enough to be seen moving at one reading a second.
  void publish() {
    const std::string package = "0.4.9/" + models::backend_platform_key() + "/cuda_v12";
    const ardvex::testing::FakeFile file{"ggml-cuda.so", 24'000'000, 21};
    ardvex::testing::FakeFile served = file;
    served.path = package + "/" + file.path;
    hub.add_direct_file(served);
    models::BackendManifest manifest;
    manifest.engine_version = "0.4.9";
    manifest.variant = "cuda_v12";
    models::ExpectedBlob blob;
    blob.path = file.path;
    blob.sha256 = ardvex::testing::generated_sha256(file.seed, file.size);
    blob.size = file.size;
    manifest.files.push_back(blob);
    hub.add_text_file(package + "/manifest.json", models::backend_manifest_to_json(manifest));
    hub.set_chunk_delay(std::chrono::milliseconds(40));
  }

  static std::vector<std::filesystem::path> backend_logs() {
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(long_run_log_folder().value()))
      if (entry.path().filename().string().starts_with("ardvex-backend-cuda_v12"))
        logs.push_back(entry.path());
    return logs;
  }

  ardvex::testing::TempHome home;
  ardvex::testing::FakeHub hub;
  UpdateFrame frame{Desktop(DesktopPrefs{}), DesktopHost{}};
};

TEST_F(DesktopBackendDownloadProcess, DownloadsWithMovingProgressAndEndsClean) {
  publish();
  frame.update([](Frame& f) {
    f.state().engine.recommended_backend = "cuda_v12";
    f.state().engine.backend_download_error = "an old failure";
    spawn_backend_download(f, "cuda_v12");
  });
  EXPECT_TRUE(frame.state().engine.backend_download_busy);
  EXPECT_FALSE(frame.state().engine.backend_download_error.has_value());
  const Counter generation = frame.state().engine.backend_download_generation;
  frame.update([](Frame& f) { spawn_backend_download(f, "cuda_v12"); });
  EXPECT_EQ(frame.state().engine.backend_download_generation, generation) << "a second click does nothing";

  std::vector<int> percents;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const EngineState& engine = frame.state().engine;
        if (engine.backend_download_progress) {
          const int percent = std::stoi(engine.backend_download_progress->first);
          if (percents.empty() || percents.back() != percent) percents.push_back(percent);
        }
        return !engine.backend_download_busy;
      },
      std::chrono::seconds(120)));
  const EngineState& engine = frame.state().engine;
  EXPECT_FALSE(engine.backend_download_error.has_value()) << *engine.backend_download_error;
  EXPECT_FALSE(engine.backend_download_progress.has_value());
  ASSERT_GE(percents.size(), 2u) << "the progress moved";
  EXPECT_TRUE(std::ranges::is_sorted(percents));
  EXPECT_TRUE(std::filesystem::exists(home.data_root() / "backends" / "cuda_v12" / "ggml-cuda.so"));
  EXPECT_TRUE(backend_logs().empty()) << "the log is removed";
  EXPECT_FALSE(engine.backend_download_child.occupied());
  // The refresh that follows the end reads the offer again: none now.
  EXPECT_TRUE(testing::wait_until([&] { return !frame.state().engine.recommended_backend.has_value(); },
                                  std::chrono::seconds(60)));
}

TEST_F(DesktopBackendDownloadProcess, AFailedDownloadShowsTheProgramsReason) {
  // Nothing published: the server answers 404.
  frame.update([](Frame& f) { spawn_backend_download(f, "cuda_v12"); });
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().engine.backend_download_busy; },
                                  std::chrono::seconds(60)));
  const auto& error = frame.state().engine.backend_download_error;
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_NE(*error, translate_ui_key("engine.cuda_dl_failed")) << "the log's own line";
  // The failed run's own log is removed by the shared follower (checked by
  // path in its own tests); here runs of other test processes may share
  // the folder and the name.
}

TEST_F(DesktopBackendDownloadProcess, DismissingHidesTheOfferAtOnceAndTheEngineStopsOffering) {
  GpuDiscovery discovery;
  discovery.engine_version = "0.4.9";
  discovery.driver = "cuda-12.8";
  discovery.selected = GpuBackendKind::Cuda;
  discovery.cuda_recommended = true;
  ASSERT_TRUE(save_gpu_discovery_cache(discovery));
  ASSERT_EQ(query_recommended_backend_json(), "cuda_v12");
  frame.update([](Frame& f) {
    f.state().engine.recommended_backend = "cuda_v12";
    f.state().engine.backend_download_error = "disk full";
    dismiss_backend_prompt(f);
    EXPECT_FALSE(f.state().engine.recommended_backend.has_value());
    EXPECT_FALSE(f.state().engine.backend_download_error.has_value());
  });
  ASSERT_TRUE(
      testing::wait_until([&] { return std::filesystem::exists(home.data_root() / ".cuda-prompt-declined"); },
                          std::chrono::seconds(30)));
  EXPECT_EQ(query_recommended_backend_json(), std::nullopt);
}

TEST(DesktopBackendDownload, ReadingsApplyOnceAndOnlyToTheCurrentRun) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) { f.state().engine.backend_download_generation = 5; });
  QSignalSpy renders(&frame, &UpdateFrame::render_due);
  const DownloadProgress reading{"42", "7.5"};
  frame.update([&](Frame& f) { apply_backend_download_progress(f, 4, reading); });
  EXPECT_FALSE(frame.state().engine.backend_download_progress.has_value());
  frame.update([&](Frame& f) { apply_backend_download_progress(f, 5, reading); });
  frame.flush();
  EXPECT_EQ(frame.state().engine.backend_download_progress, (TextPair{"42", "7.5"}));
  EXPECT_EQ(renders.count(), 1);
  frame.update([&](Frame& f) { apply_backend_download_progress(f, 5, reading); });
  frame.flush();
  EXPECT_EQ(renders.count(), 1) << "an unchanged line asks for no render";
  frame.update([&](Frame& f) { apply_backend_download_progress(f, 5, std::nullopt); });
  EXPECT_FALSE(frame.state().engine.backend_download_progress.has_value())
      << "no line is a reading of its own";

  frame.update([](Frame& f) {
    f.state().engine.backend_download_busy = true;
    apply_backend_download_finished(f, 5, RunOutcome{RunOutcome::Kind::Cancelled, {}});
  });
  EXPECT_TRUE(frame.state().engine.backend_download_busy) << "a cancelled run reports nothing";
  frame.update([](Frame& f) { apply_backend_download_start_failed(f, 5, "No such file or directory"); });
  EXPECT_FALSE(frame.state().engine.backend_download_busy);
  EXPECT_EQ(frame.state().engine.backend_download_error, "No such file or directory");
}

}  // namespace
}  // namespace ardvex::desktop
