// The engine snapshot's handlers and readers: stale results are dropped
// whole, the installed ids only by their own counter, the backend offer
// kept while its download runs. And the window beside another program on
// this profile's port, beside a hung `ardvex` and beside none.
#include "app/engine_status.hpp"

#include <cpp-httplib/httplib.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/conversation_run.hpp"
#include "app/desktop_host.hpp"
#include "app/engine_control.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "main/start_up.hpp"
#include "serve/cli_program.hpp"
#include "serve/cli_runners.hpp"
#include "serve/engine_health.hpp"
#include "serve/engine_queries.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "window_driver.hpp"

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

// A status read begun before the saved port arrived names the port the
// window opened with; only the engine's own port outlives the saved one.
TEST_F(DesktopEngineStatus, AStoppedEnginesPortIsTheSavedOneAsItIsNow) {
  struct Case {
    bool port_is_own;
    std::uint16_t shown;
  };
  for (const Case c : {Case{false, 23971}, Case{true, 2001}}) {
    SCOPED_TRACE(c.port_is_own);
    frame.update([&](Frame& f) {
      EngineStatusSnapshot s;
      s.engine_generation = f.state().engine_generation;
      s.status_sequence = f.state().status_sequence;
      s.port = 2001;  // the port the read was asked with, or the engine's own
      s.port_is_own = c.port_is_own;
      f.state().engine.configured_port = 23971;  // read meanwhile
      f.state().engine.configured_port_unread = false;
      apply_engine_status(f, s);
    });
    EXPECT_EQ(frame.state().engine.engine_port, c.shown);
  }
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

// The window beside another program on this profile's port (a second
// profile's real engine, or a plain HTTP server that answers like one): it
// says the port is taken, offers no Stop, refuses Start at once and sends no
// request there. Beside an `ardvex` that hangs, it probes no port it has not
// read; beside none at all, Start is busy at once and names what is missing.
// Those two need the stand-in beside the executable, so they run in a linked
// copy of this test program in a folder of its own.

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kForeignInnerVariable = "LUMERI_FOREIGN_INNER";
constexpr const char* kUnreadPortVariable = "LUMERI_UNREAD_PORT";
constexpr const char* kHealthAnswer = R"({"service":"ardvex","status":"ok"})";

// A plain HTTP server that answers /health as an engine does and keeps
// every request it gets.
class EngineLookalike {
 public:
  EngineLookalike() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      const std::lock_guard lock(mutex_);
      seen_.push_back(req.method + " " + req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kHealthAnswer, "application/json");
    });
    port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_ready();
  }
  ~EngineLookalike() {
    server_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// `ardvex serve --port <port>` of another profile: a HOME of its own.
class OtherProfileEngine {
 public:
  explicit OtherProfileEngine(std::uint16_t port) : port_(port) {
    platform::SpawnOptions options;
    options.program = testing::built_cli_program();
    options.args = {"serve", "--port", std::to_string(port)};
    options.env["HOME"] = home_.path().string();
    options.env["ARDVEX_PARENT_PID"] = std::nullopt;
    options.stdout_mode = platform::StdStream::Null;
    options.stderr_mode = platform::StdStream::File;
    options.stderr_path = log_path();
    if (auto child = platform::ChildProcess::spawn(options)) child_ = std::move(*child);
  }
  ~OtherProfileEngine() {
    if (!child_) return;
    child_->terminate();
    child_->wait();
  }
  bool wait_serving() {
    return child_ && testing::wait_until([&] { return probe_engine_health(port_, 800ms); }, 60s);
  }
  std::string log() const {
    std::ifstream in(log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path log_path() const { return home_.path() / "serve.log"; }
  ardvex::testing::TempDir home_{"ardvex-other-profile"};
  std::uint16_t port_;
  std::optional<platform::ChildProcess> child_;
};

void configure_serve_port(std::uint16_t port) {
  Config config = default_config();
  config.memory_guard = "off";
  config.serve_port = port;
  ASSERT_TRUE(save_config(config).has_value());
}

// A chat model the window routes to; no engine of this profile runs it.
void give_chat_a_model(Frame& f) {
  f.state().library.imported_models.push_back(OwnModelView{
      .id = "tiny-chat", .name = "Tiny", .category = "chat", .installed = true, .path = "/models/tiny.gguf"});
  f.state().settings.model_overrides["chat"] = "/models/tiny.gguf";
  navigate_to_page(f, DesktopPage::capability(CapabilityTab::Chat));
}

// The last chat turn once the reply has ended.
std::string chat_reply_after_sending(testing::WindowDriver& driver) {
  driver.update([](Frame& f) { send_chat_message(f, "hello"); });
  EXPECT_TRUE(testing::wait_until([&] { return !driver.state().workspace.chat_busy; }, 30s));
  const auto& messages = driver.state().workspace.chat_messages;
  return messages.empty() ? std::string() : messages.back().content;
}

TEST(DesktopForeignEngineProcess, ThePortShowsAsTakenWithoutStopAndNoRequestGoesThere) {
  for (const bool real_engine : {true, false}) {
    SCOPED_TRACE(real_engine ? "another profile's engine" : "a plain HTTP server");
    ardvex::testing::TempHome home;
    std::optional<OtherProfileEngine> other;
    std::optional<EngineLookalike> lookalike;
    std::uint16_t port = 0;
    if (real_engine) {
      port = ardvex::testing::unused_loopback_port();
      ASSERT_NE(port, 0);
      other.emplace(port);
      ASSERT_TRUE(other->wait_serving()) << other->log();
    } else {
      lookalike.emplace();
      port = lookalike->port();
    }
    configure_serve_port(port);

    testing::WindowDriver driver;
    driver.window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program());
    driver.window->show();
    driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Engine)); });
    ASSERT_TRUE(testing::wait_until([&] { return driver.state().engine.port_taken == port; }, 60s));
    driver.settle();
    const EngineState& engine = driver.state().engine;
    EXPECT_FALSE(engine.engine_reachable);
    EXPECT_EQ(driver.shown("engine-stop"), nullptr) << "no Stop for another program";
    ASSERT_NE(driver.shown("engine-start"), nullptr);
    for (const char* lang : {"en", "zh"}) {
      SCOPED_TRACE(lang);
      set_ui_language(lang);
      driver.update([](Frame&) {});
      auto* row = driver.shown<StatusDotRowWidget>(QStringLiteral("engine-port-taken"));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->title_label()->text(), to_qstring(port_taken_text(port)));
      EXPECT_NE(row->title_label()->text().indexOf(QString::number(port)), -1);
      ASSERT_NE(driver.shown("engine-port-setting"), nullptr) << "the way to the port field";
      auto* header = driver.find<QLabel>(QStringLiteral("engine-status-text"));
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(header->text(), tr_key("engine.port_taken_short", {{"port", std::to_string(port)}}));
    }

    // A capability page says why the engine is off before any start.
    driver.update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
    auto* off = driver.shown<StatusDotRowWidget>(QStringLiteral("engine-off-notice"));
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(off->detail_label()->isVisible());
    EXPECT_EQ(off->detail_label()->text(), to_qstring(port_taken_text(port)));
    driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Engine)); });

    // Start refuses at once, with the same text, and starts nothing.
    ASSERT_TRUE(driver.click(QStringLiteral("engine-start")));
    EXPECT_FALSE(engine.start_busy);
    EXPECT_EQ(engine.start_error, port_taken_notice(port));
    ASSERT_TRUE(driver.click(QStringLiteral("engine-port-setting")));
    EXPECT_EQ(driver.state().page, DesktopPage::of(PageKind::Settings));

    driver.update(give_chat_a_model);
    EXPECT_EQ(chat_reply_after_sending(driver), "⚠ " + port_taken_text(port));
    testing::wait_for_background_work(driver.window->frame());
    driver.window.reset();
    EXPECT_FALSE(fs::exists(home.data_root() / "serve.pid")) << "no engine of this profile was started";
    if (other) {
      EXPECT_EQ(other->log().find("path=/v1/"), std::string::npos) << other->log();
      EXPECT_EQ(other->log().find("path=/admin/"), std::string::npos) << other->log();
    } else {
      EXPECT_EQ(lookalike->seen(), std::vector<std::string>{}) << "not even a probe";
    }
  }
}

// The window opens on a profile whose port a lookalike holds, and a chat is
// sent at once, before any status read has answered: nothing reaches the
// port, and the reply is the one a stopped engine gives.
TEST(DesktopForeignEngineProcess, AChatBeforeTheFirstVerdictReachesNoEngine) {
  ardvex::testing::TempHome home;
  EngineLookalike lookalike;
  configure_serve_port(lookalike.port());
  testing::WindowDriver driver;
  driver.window =
      std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, lookalike.port()), testing::built_cli_program());
  driver.window->show();
  bool status_known_at_send = true;
  // No event loop turn before the send: no verdict can have landed.
  driver.window->frame().update([&](Frame& f) {
    give_chat_a_model(f);
    status_known_at_send = f.state().engine.status_known;
    ASSERT_TRUE(send_chat_message(f, "hello"));
  });
  EXPECT_FALSE(status_known_at_send);
  ASSERT_TRUE(testing::wait_until([&] { return !driver.state().workspace.chat_busy; }, 30s));
  const auto& messages = driver.state().workspace.chat_messages;
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().content, "⚠ " + std::string(translate_ui_key("serve.err.unreachable")));
  // A verdict then finds the port held by another program: still nothing
  // is sent there.
  driver.update([](Frame& f) { spawn_refresh_engine_status(f); });
  ASSERT_TRUE(testing::wait_until([&] { return driver.state().engine.status_known; }, 60s));
  EXPECT_EQ(driver.state().engine.port_taken, lookalike.port());
  EXPECT_EQ(chat_reply_after_sending(driver), "⚠ " + port_taken_text(lookalike.port()));
  testing::wait_for_background_work(driver.window->frame());
  driver.window.reset();
  for (const std::string& request : lookalike.seen())
    EXPECT_EQ(request.find("/v1/"), std::string::npos) << request;
}

// A folder holding a link to this test program (a copy where no link can
// be made) and, when given, a stand-in `ardvex` beside it.
struct CopiedTestProgram {
  ardvex::testing::TempDir dir{"ardvex-foreign-copy"};
  fs::path program;

  explicit CopiedTestProgram(std::optional<std::string> ardvex_script) {
    const fs::path original = platform::current_executable().value();
    program = dir.path() / original.filename();
    std::error_code ec;
    fs::create_hard_link(original, program, ec);
    if (ec) fs::copy_file(original, program);
    if (ardvex_script) testing::write_script(dir.path() / "ardvex", *ardvex_script);
  }
  // Runs one inner test there; its output, empty when it did not pass.
  std::string run(const char* test, std::vector<std::pair<QString, QString>> extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kForeignInnerVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("ARDVEX_DESKTOP_TIME_SCALE"), QStringLiteral("0.1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ARDVEX_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9"));
    for (const auto& [name, value] : extra) env.insert(name, value);
    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QString::fromStdString(program.string()),
                {QStringLiteral("--gtest_filter=DesktopForeignEngineInner.") + QString::fromLatin1(test)});
    if (!inner.waitForFinished(180000)) {
      inner.kill();
      inner.waitForFinished(10000);
    }
    const std::string output = inner.readAll().toStdString();
    EXPECT_EQ(inner.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return output;
  }
};

bool started_as_inner() { return !qEnvironmentVariableIsEmpty(kForeignInnerVariable); }

// Runs inside the copy beside an `ardvex` whose every call hangs.
TEST(DesktopForeignEngineInner, AHungProgramLeavesTheUnreadPortUnprobed) {
  if (!started_as_inner()) GTEST_SKIP() << "started by DesktopForeignEngineProcess only";
  const auto unread_port = static_cast<std::uint16_t>(qEnvironmentVariableIntValue(kUnreadPortVariable));
  ASSERT_NE(unread_port, 0);
  ardvex::testing::TempHome home;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  testing::WindowDriver driver;
  driver.window =
      run_desktop_app(*app, find_cli_program(), {.status_interval = 250ms, .unread_port = unread_port});
  ASSERT_TRUE(driver.state().engine.configured_port_unread);
  EXPECT_EQ(driver.state().engine.engine_port, unread_port) << "shown meanwhile, never asked";
  // Status reads end at their limit, one after the other.
  ASSERT_TRUE(testing::wait_until([&] { return driver.state().engine.status_unanswered; }, 60s));
  const auto reads = driver.state().status_sequence;
  ASSERT_TRUE(testing::wait_until([&] { return driver.state().status_sequence >= reads + 2; }, 60s));
  EXPECT_FALSE(driver.state().engine.engine_reachable);
  driver.update(give_chat_a_model);
  EXPECT_EQ(chat_reply_after_sending(driver), "⚠ " + std::string(translate_ui_key("engine.err.port_unknown")));
  // Start is busy at once, on a thread of its own, and ends with the
  // program's silence, not with a guess at the port.
  driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Engine)); });
  ASSERT_TRUE(driver.click(QStringLiteral("engine-start")));
  EXPECT_TRUE(driver.state().engine.start_busy);
  ASSERT_TRUE(testing::wait_until([&] { return !driver.state().engine.start_busy; }, 60s));
  EXPECT_EQ(driver.state().engine.start_error, cli_timed_out_notice());
  driver.settle();
  EXPECT_NE(driver.shown(QStringLiteral("engine-status-timeout")), nullptr);
  EXPECT_EQ(driver.shown(QStringLiteral("engine-start-error")), nullptr) << "the silence is said once";
  driver.window.reset();
}

// Runs inside the copy with no `ardvex` beside it.
TEST(DesktopForeignEngineInner, StartIsBusyAtOnceAndNamesTheMissingProgram) {
  if (!started_as_inner()) GTEST_SKIP() << "started by DesktopForeignEngineProcess only";
  ardvex::testing::TempHome home;
  const ardvex::testing::DeadPort dead;
  testing::WindowDriver driver;
  driver.window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, dead.port()), find_cli_program());
  driver.window->show();
  driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Engine)); });
  auto* start = driver.find<QPushButton>(QStringLiteral("engine-start"));
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(driver.press(QStringLiteral("engine-start")));
  // Busy from the click, before any program has run.
  EXPECT_TRUE(driver.state().engine.start_busy);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(start->text(), tr_key("engine.starting"));
  ASSERT_TRUE(testing::wait_until([&] { return !driver.state().engine.start_busy; }, 60s));
  const UiNotice missing = cli_start_failure_notice({}, std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(driver.state().engine.start_error, missing);
  EXPECT_NE(missing.text().find(expected_cli_location().string()), std::string::npos) << "named with its place";
  driver.settle();
  // Said once: the status row names the missing program, the start's own
  // row stays hidden.
  auto* row = driver.shown<StatusDotRowWidget>(QStringLiteral("engine-status-timeout"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->title_label()->text(), to_qstring(missing.text()));
  EXPECT_EQ(driver.shown(QStringLiteral("engine-start-error")), nullptr);
  std::size_t times_said = 0;
  for (QLabel* label : driver.window->findChildren<QLabel*>())
    if (label->isVisible() && label->text() == to_qstring(missing.text())) ++times_said;
  EXPECT_EQ(times_said, 1u);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(start->text(), tr_key("engine.start"));
  driver.window.reset();
}

// The window opens while every `ardvex` call hangs, with a server on the
// port it shows until the saved one is read: that port is never asked.
TEST(DesktopForeignEngineProcess, AHungProgramLeavesTheUnreadPortUnprobed) {
  EngineLookalike lookalike;
  CopiedTestProgram copy(std::string("exec sleep 600\n"));
  copy.run("AHungProgramLeavesTheUnreadPortUnprobed",
           {{QString::fromLatin1(kUnreadPortVariable), QString::number(lookalike.port())}});
  EXPECT_EQ(lookalike.seen(), std::vector<std::string>{}) << "the unread port was probed";
}

TEST(DesktopForeignEngineProcess, StartIsBusyAtOnceAndNamesTheMissingProgram) {
  CopiedTestProgram copy(std::nullopt);
  copy.run("StartIsBusyAtOnceAndNamesTheMissingProgram");
}

}  // namespace
}  // namespace ardvex::desktop
