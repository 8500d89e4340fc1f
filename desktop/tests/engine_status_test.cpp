// The engine snapshot's handlers and readers: stale results are dropped
// whole, the installed ids only by their own counter, the backend offer
// kept while its download runs.
#include "app/engine_status.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/desktop_host.hpp"
#include "app/engine_control.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/engine_queries.hpp"
#include "support.hpp"

namespace ardvex::desktop {
namespace {

ModelEntryView catalog_model(std::string id, std::string category) {
  return ModelEntryView{.id = std::move(id), .category = std::move(category)};
}

EngineStatusSnapshot snapshot_for(const Desktop& desktop) {
  EngineStatusSnapshot s;
  s.engine_generation = desktop.engine_generation;
  s.status_sequence = desktop.status_sequence;
  s.reachable = true;
  s.port = 40123;
  s.installed_model_ids = std::vector<std::string>{"embed-a"};
  s.loaded_model_id = "embed-a";
  s.on_cpu = true;
  s.degraded = true;
  s.speed = 12.5;
  s.recommended_backend = std::optional<std::string>("cuda_v12");
  return s;
}

class DesktopEngineStatus : public ::testing::Test {
 protected:
  DesktopEngineStatus() : frame(Desktop(DesktopPrefs{}, 11520), DesktopHost{}) {
    frame.update([](Frame& f) {
      f.state().library.models = {catalog_model("embed-a", "embed"), catalog_model("chat-a", "chat")};
      f.state().engine_generation = 4;
      f.state().status_sequence = 9;
    });
  }
  UpdateFrame frame;
};

TEST_F(DesktopEngineStatus, ACurrentSnapshotFillsEveryField) {
  QSignalSpy renders(&frame, &UpdateFrame::render_due);
  frame.update([](Frame& f) { apply_engine_status(f, snapshot_for(f.state())); });
  frame.flush();
  const EngineState& engine = frame.state().engine;
  EXPECT_TRUE(engine.engine_reachable);
  EXPECT_EQ(engine.engine_port, 40123) << "the port the running server reported";
  ASSERT_TRUE(engine.loaded_model.has_value());
  EXPECT_EQ(engine.loaded_model->kind, CapabilityKind::Embed);
  EXPECT_TRUE(engine.engine_on_cpu);
  EXPECT_TRUE(engine.engine_degraded);
  EXPECT_EQ(engine.loaded_model_speed, 12.5);
  EXPECT_EQ(engine.recommended_backend, "cuda_v12");
  EXPECT_TRUE(frame.state().library.installed_model_ids.contains("embed-a"));
  EXPECT_EQ(engine.ready_capability_count, 1u) << "embed has its installed catalog default";
  EXPECT_EQ(renders.count(), 1);
}

// The engine reports a catalog model by its run id; the page and the
// capability count go by the list's id.
TEST_F(DesktopEngineStatus, TheEnginesRunIdMapsToTheListedModel) {
  frame.update([](Frame& f) {
    ModelEntryView listed = catalog_model("Qwen3-ASR-0.6B", "asr");
    listed.family = "qwen3-asr";
    listed.variant = "0.6b-q8_0";
    f.state().library.models.push_back(listed);
    EngineStatusSnapshot s = snapshot_for(f.state());
    s.loaded_model_id = "qwen3-asr:0.6b-q8_0";
    s.load_error_model = "qwen3-asr:0.6b-q8_0";
    apply_engine_status(f, s);
  });
  const EngineState& engine = frame.state().engine;
  ASSERT_TRUE(engine.loaded_model.has_value());
  EXPECT_EQ(engine.loaded_model->model_id, "Qwen3-ASR-0.6B");
  EXPECT_EQ(engine.loaded_model->kind, CapabilityKind::Asr);
  EXPECT_EQ(engine.load_error_model, "Qwen3-ASR-0.6B");
  frame.update([](Frame& f) {
    EngineStatusSnapshot s = snapshot_for(f.state());
    s.loaded_model_id = "not-listed:x";
    apply_engine_status(f, s);
  });
  EXPECT_EQ(frame.state().engine.loaded_model->model_id, "not-listed:x");
  EXPECT_EQ(frame.state().engine.loaded_model->kind, CapabilityKind::None);
}

TEST_F(DesktopEngineStatus, AResultStartedBeforeAnEngineRequestChangesNothing) {
  EngineStatusSnapshot stale;
  frame.update([&](Frame& f) {
    stale = snapshot_for(f.state());
    ++f.state().engine_generation;  // a start, stop or finished switch
  });
  QSignalSpy renders(&frame, &UpdateFrame::render_due);
  frame.update([&](Frame& f) { apply_engine_status(f, stale); });
  frame.flush();
  EXPECT_FALSE(frame.state().engine.engine_reachable);
  EXPECT_FALSE(frame.state().engine.recommended_backend.has_value());
  EXPECT_TRUE(frame.state().library.installed_model_ids.empty());
  EXPECT_EQ(renders.count(), 0);
}

TEST_F(DesktopEngineStatus, AnOlderRefreshUpdatesAllButTheInstalledIds) {
  EngineStatusSnapshot older;
  frame.update([&](Frame& f) {
    older = snapshot_for(f.state());
    ++f.state().status_sequence;  // a newer refresh started
  });
  frame.update([&](Frame& f) { apply_engine_status(f, older); });
  EXPECT_TRUE(frame.state().engine.engine_reachable);
  EXPECT_EQ(frame.state().engine.loaded_model_speed, 12.5);
  EXPECT_TRUE(frame.state().library.installed_model_ids.empty());
}

TEST_F(DesktopEngineStatus, TheOfferStaysWhileItsDownloadRunsAndStartStopLeaveIt) {
  frame.update([](Frame& f) {
    f.state().engine.recommended_backend = "cuda_v12";
    f.state().engine.backend_download_busy = true;
  });
  frame.update([](Frame& f) {
    EngineStatusSnapshot s = snapshot_for(f.state());
    s.recommended_backend = std::optional<std::string>();  // the engine no longer recommends one
    apply_engine_status(f, s);
  });
  EXPECT_EQ(frame.state().engine.recommended_backend, "cuda_v12");
  frame.update([](Frame& f) {
    f.state().engine.backend_download_busy = false;
    EngineStatusSnapshot s = snapshot_for(f.state());
    s.recommended_backend.reset();  // a start or stop asks nothing about it
    apply_engine_status(f, s);
  });
  EXPECT_EQ(frame.state().engine.recommended_backend, "cuda_v12");
  frame.update([](Frame& f) {
    EngineStatusSnapshot s = snapshot_for(f.state());
    s.recommended_backend = std::optional<std::string>();
    apply_engine_status(f, s);
  });
  EXPECT_FALSE(frame.state().engine.recommended_backend.has_value());
}

TEST_F(DesktopEngineStatus, AStoppedEngineClearsTheModelFieldsAndShowsTheConfiguredPort) {
  frame.update([](Frame& f) { apply_engine_status(f, snapshot_for(f.state())); });
  frame.update([](Frame& f) {
    EngineStatusSnapshot s;
    s.engine_generation = f.state().engine_generation;
    s.status_sequence = f.state().status_sequence;
    s.port = f.state().engine.configured_port;
    apply_engine_status(f, s);
  });
  const EngineState& engine = frame.state().engine;
  EXPECT_FALSE(engine.engine_reachable);
  EXPECT_FALSE(engine.loaded_model.has_value());
  EXPECT_FALSE(engine.load_error_model.has_value());
  EXPECT_FALSE(engine.loaded_model_speed.has_value());
  EXPECT_FALSE(engine.engine_degraded);
  EXPECT_FALSE(engine.engine_on_cpu);
  EXPECT_EQ(engine.engine_port, 11520);
  EXPECT_TRUE(frame.state().library.installed_model_ids.contains("embed-a")) << "a failed list keeps the ids";
}

TEST_F(DesktopEngineStatus, ARestartResultAppliesOnlyWhileCurrentButAlwaysEndsTheBusyState) {
  frame.update([](Frame& f) {
    f.state().engine.restart_busy = true;
    f.state().engine.engine_degraded = true;
  });
  frame.update([](Frame& f) {
    apply_restart_result(f, {std::string("boom"), true, 1, f.state().engine_generation - 1});
  });
  EXPECT_FALSE(frame.state().engine.restart_busy);
  EXPECT_FALSE(frame.state().engine.restart_error.has_value()) << "a stale error is discarded";

  struct Case {
    std::optional<std::string> error;
    bool reachable;
    bool degraded_after;
  };
  const Case cases[] = {
      {std::nullopt, true, false}, {std::string("failed"), true, true}, {std::nullopt, false, true}};
  for (const Case& c : cases) {
    frame.update([&](Frame& f) {
      f.state().engine.engine_degraded = true;
      apply_restart_result(f, {c.error, c.reachable, 2222, f.state().engine_generation});
    });
    EXPECT_EQ(frame.state().engine.engine_degraded, c.degraded_after);
    EXPECT_EQ(frame.state().engine.restart_error, c.error);
    EXPECT_EQ(frame.state().engine.engine_reachable, c.reachable);
  }
}

TEST(DesktopEngineQueries, StatusAndBackendReplies) {
  const auto status = read_serve_status(nlohmann::json::parse(
      R"({"degraded":false,"load_error":{"model":"m1"},"loaded":null,"on_cpu":null,"port":41234,"running":true})"));
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, 41234);
  EXPECT_EQ(status.load_error_model, "m1");
  EXPECT_EQ(status.loaded, std::nullopt);
  const auto stopped = read_serve_status(nlohmann::json::parse(R"({"running":false,"port":null})"));
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.port, std::nullopt);
  EXPECT_EQ(read_serve_status(nlohmann::json::parse(R"({"running":true,"port":70000})")).port, std::nullopt);

  struct Case {
    const char* reply;
    std::optional<std::string> offered;
  };
  const Case cases[] = {
      {R"({"installed":[],"recommended_download":"cuda_v12","root":"/b"})", "cuda_v12"},
      {R"({"installed":["cuda_v12"],"recommended_download":null,"root":"/b"})", std::nullopt},
      {R"({"installed":[],"recommended_download":"","root":"/b"})", std::nullopt},
      {R"({"installed":[],"root":"/b"})", std::nullopt},
      {R"({"recommended_download":12})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(read_recommended_backend(nlohmann::json::parse(c.reply)), c.offered);
  }
}

// The desktop's own refresh runs with or without a tray.
TEST(DesktopEngineStatusProcess, ThePeriodicRefreshRunsOnItsOwnTimer) {
  ardvex::testing::TempHome home;
  UpdateFrame frame(Desktop(DesktopPrefs{}, 1), DesktopHost{});
  start_periodic_engine_status(frame, std::chrono::milliseconds(50));
  EXPECT_TRUE(
      testing::wait_until([&] { return frame.state().status_sequence >= 3; }, std::chrono::seconds(30)));
  // Let the reads in flight land before the frame goes.
  testing::wait_for_background_work(frame, std::chrono::seconds(30));
}

}  // namespace
}  // namespace ardvex::desktop
