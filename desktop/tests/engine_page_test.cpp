// The engine page offscreen: its states drawn from `Desktop`, the sphere
// moving only while the engine runs, and the real engine started, switched
// and stopped from its buttons.
#include "views/engine/engine_page.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <optional>

#include "app/desktop_host.hpp"
#include "app/engine_status.hpp"
#include "app/model_routing.hpp"
#include "app/model_switch.hpp"
#include "app/update_frame.hpp"
#include "engine_server.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/cli_runners.hpp"
#include "serve/engine_queries.hpp"
#include "serve/engine_start.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/stat_card.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/engine/cuda_card.hpp"
#include "views/engine/engine_animation.hpp"
#include "views/engine/engine_sphere.hpp"
#include "views/engine/loaded_model_line.hpp"

namespace ardvex::desktop {
namespace {

// A page on its own frame, rendered after every update that asks for it.
struct PageUnderTest {
  explicit PageUnderTest(Desktop state, DesktopHost host = {})
      : frame(std::move(state), std::move(host)), page(frame) {
    page.resize(1000, 900);
    QObject::connect(&frame, &UpdateFrame::render_due, &page, [this] { page.render(frame.state()); });
    page.render(frame.state());
    page.show();
  }
  template <class T = QWidget>
  T* find(const char* id) const {
    return page.findChild<T*>(QString::fromLatin1(id));
  }
  void set(std::function<void(Desktop&)> change) {
    frame.update([&](Frame& f) {
      change(f.state());
      f.rerender();
    });
    frame.flush();
  }
  QString stat_value(const char* card) const { return find<StatCard>(card)->value_label()->full_text(); }

  UpdateFrame frame;
  EnginePage page;
};

class DesktopEnginePage : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    UI_THEME_LIGHT = true;
  }
  void TearDown() override { set_ui_language("zh"); }
};

TEST_F(DesktopEnginePage, AStoppedEngineWithNothingLoaded) {
  PageUnderTest t(Desktop(DesktopPrefs{}, 11520));
  EXPECT_TRUE(t.find("engine-start")->isVisible());
  EXPECT_FALSE(t.find("engine-stop")->isVisible());
  EXPECT_EQ(t.find<QPushButton>("engine-start")->text(), "Start engine");
  EXPECT_EQ(t.find<QLabel>("engine-sphere-state")->text(), "Asleep");
  EXPECT_EQ(t.find<QLabel>("engine-sphere-label")->text(), "Not loaded");
  EXPECT_TRUE(t.find("engine-idle-hint")->isVisible());
  EXPECT_FALSE(t.find("engine-flow-dots")->isVisible());
  EXPECT_EQ(t.stat_value("engine-stat-loaded"), "Not loaded");
  EXPECT_FALSE(t.find<StatCard>("engine-stat-loaded")->extra_line_label()->isVisible());
  EXPECT_EQ(t.stat_value("engine-stat-abilities"), "0 / 6");
  EXPECT_EQ(t.stat_value("engine-stat-port"), "11520");
  EXPECT_FALSE(t.find("engine-cuda-card")->isVisible());
  EXPECT_FALSE(t.find("engine-start-error")->isVisible());
}

TEST_F(DesktopEnginePage, TheLoadedModelLine) {
  struct Case {
    const char* name;
    std::optional<LoadedModel> loaded;
    std::optional<std::string> load_error;
    bool running;
    QString label;
    QString value;
  };
  const Case cases[] = {
      {"embedding reads search", LoadedModel{"bge-m3", CapabilityKind::Embed}, std::nullopt, true, "Search",
       "bge-m3"},
      {"no kind: the name alone", LoadedModel{"odd-model", CapabilityKind::None}, std::nullopt, true,
       "odd-model", ""},
      {"failed load while running", std::nullopt, "big-model", true, "Load failed", "big-model"},
      {"failed load while stopped", std::nullopt, "big-model", false, "Not loaded", ""},
      {"running, nothing loaded", std::nullopt, std::nullopt, true, "Not loaded", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop(DesktopPrefs{});
    desktop.engine.loaded_model = c.loaded;
    desktop.engine.load_error_model = c.load_error;
    desktop.engine.engine_reachable = c.running;
    const LoadedLine line = loaded_model_line(desktop);
    EXPECT_EQ(line.label, c.label);
    EXPECT_EQ(line.value, c.value);
  }
}

TEST_F(DesktopEnginePage, TheAverageSpeedLine) {
  const std::pair<std::optional<double>, QString> cases[] = {
      {12.5, "avg 13 tok/s (history)"},
      {2.5, "avg 3 tok/s (history)"},
      {-2.5, "avg -3 tok/s (history)"},
      {std::nan(""), "avg 0 tok/s (history)"},
      {1e300, "avg 9223372036854775807 tok/s (history)"},
      {std::nullopt, ""},
  };
  for (const auto& [speed, text] : cases) EXPECT_EQ(average_speed_text(speed), text);
}

TEST_F(DesktopEnginePage, ARunningEngineWithAFailedLoadAndItsSpeed) {
  PageUnderTest t(Desktop(DesktopPrefs{}, 11520));
  t.set([](Desktop& d) {
    d.engine.engine_reachable = true;
    d.engine.engine_port = 40999;
    d.engine.load_error_model = std::string(60, 'x');
    d.engine.ready_capability_count = 4;
  });
  EXPECT_TRUE(t.find("engine-stop")->isVisible());
  EXPECT_FALSE(t.find("engine-start")->isVisible());
  EXPECT_EQ(t.find<QLabel>("engine-sphere-state")->text(), "Flowing");
  EXPECT_EQ(t.find<QLabel>("engine-sphere-label")->text(), "Load failed");
  auto* value = t.find<EllipsisLabel>("engine-sphere-value");
  EXPECT_LE(value->width(), 112);
  EXPECT_TRUE(value->shown_text().endsWith(QStringLiteral("…")));
  EXPECT_TRUE(t.find("engine-flow-dots")->isVisible());
  EXPECT_EQ(t.stat_value("engine-stat-abilities"), "4 / 6");
  EXPECT_EQ(t.stat_value("engine-stat-port"), "40999");
  t.set([](Desktop& d) {
    d.engine.load_error_model.reset();
    d.engine.loaded_model = LoadedModel{"chat-model", CapabilityKind::Chat};
    d.engine.loaded_model_speed = 12.5;
  });
  auto* loaded = t.find<StatCard>("engine-stat-loaded");
  EXPECT_EQ(loaded->value_label()->full_text(), "Chat");
  EXPECT_EQ(loaded->sub_line_label()->full_text(), "chat-model");
  EXPECT_EQ(loaded->extra_line_label()->full_text(), "avg 13 tok/s (history)");
  EXPECT_TRUE(loaded->extra_line_label()->isVisible());
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
  int count = 0;
};

// The sphere and the dots repaint from their clock only while the engine
// runs and they can be seen; off, nothing moves and no timer runs.
TEST_F(DesktopEnginePage, TheSphereMovesOnlyWhileTheEngineRuns) {
  double seconds = 100.0;
  DesktopHost host;
  host.now = [&seconds] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds)));
  };
  PageUnderTest t(Desktop(DesktopPrefs{}), std::move(host));
  EngineSphere* sphere = t.page.sphere();
  FlowDots* dots = t.page.flow_dots();
  const auto at = [&](QWidget* w, double s) {
    seconds = s;
    return w->grab().toImage();
  };
  EXPECT_FALSE(sphere->animating());
  EXPECT_FALSE(dots->animating());
  EXPECT_EQ(at(sphere, 100.0), at(sphere, 100.7)) << "off: the same picture at any time";

  t.set([](Desktop& d) { d.engine.engine_reachable = true; });
  EXPECT_TRUE(sphere->animating());
  EXPECT_TRUE(dots->animating());
  EXPECT_NE(at(sphere, 100.0), at(sphere, 100.7));
  EXPECT_NE(at(dots, 100.0), at(dots, 100.7));
  EXPECT_EQ(at(sphere, 100.0), at(sphere, 100.0 + kRipplePeriodS * kGlowPeriodS * 5))
      << "a whole number of periods";

  // No frames where none can be seen: the page hidden, the window minimised.
  t.page.hide();
  EXPECT_FALSE(sphere->animating());
  EXPECT_FALSE(dots->animating());
  t.page.show();
  EXPECT_TRUE(sphere->animating());
  PaintCounter paints(sphere);
  testing::wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_GT(paints.count, 0) << "frames while shown";
  t.page.showMinimized();
  QCoreApplication::processEvents();
  paints.count = 0;
  testing::wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(paints.count, 0) << "no frames while minimised";
  t.page.showNormal();
  EXPECT_TRUE(testing::wait_until([&] { return paints.count > 0; }, std::chrono::seconds(2)));

  t.set([](Desktop& d) { d.engine.engine_reachable = false; });
  EXPECT_FALSE(sphere->animating());
  EXPECT_FALSE(dots->animating());
}

// A frame repaints only what moved since the last one: every pixel outside
// the region it asks for is the same in both frames, and the box's corners,
// where only the halo fades out, are not repainted.
TEST_F(DesktopEnginePage, AFrameRepaintsOnlyWhatMovedSinceTheLast) {
  double seconds = 100.0;
  DesktopHost host;
  host.now = [&seconds] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
  };
  PageUnderTest t(Desktop(DesktopPrefs{}), std::move(host));
  t.set([](Desktop& d) {
    d.engine.engine_reachable = true;
    d.engine.loaded_model = LoadedModel{"chat-model", CapabilityKind::Chat};
  });
  EngineSphere* sphere = t.page.sphere();
  ASSERT_TRUE(sphere->animating());
  struct Case {
    double from;
    double to;
  };
  // Steps of about a frame: early, mid-way, and across a ring's return to the core.
  const Case cases[] = {{100.0, 100.1}, {101.3, 101.4}, {100.0 + kRipplePeriodS - 0.05, 100.0 + kRipplePeriodS + 0.05}};
  for (const Case& c : cases) {
    seconds = c.from;
    const QImage before = sphere->grab().toImage();
    seconds = c.to;
    const QRegion asked = sphere->next_frame_region();
    const QImage after = sphere->grab().toImage();
    ASSERT_EQ(before.size(), after.size());
    int differ_outside = 0;
    for (int y = 0; y < after.height(); ++y)
      for (int x = 0; x < after.width(); ++x)
        if (!asked.contains(QPoint(x, y)) && before.pixel(x, y) != after.pixel(x, y)) ++differ_outside;
    EXPECT_EQ(differ_outside, 0) << "from " << c.from << " s to " << c.to << " s";
    EXPECT_NE(before, after) << "something moves";
    EXPECT_FALSE(asked.contains(QPoint(1, 1))) << "the corners stand still";
    EXPECT_FALSE(asked.contains(QPoint(sphere->width() - 2, sphere->height() - 2)));
  }
  // A partial repaint (an expose of a corner, say) leaves the earlier rings
  // on screen: the next frame clears them too.
  seconds = 102.0;
  sphere->grab();
  seconds = 102.1;
  sphere->repaint(QRect(0, 0, 8, 8));
  seconds = 102.2;
  const QRegion asked = sphere->next_frame_region();
  const QPointF middle(sphere->width() / 2.0, sphere->height() / 2.0);
  const double r_first = ripple_frame(102.0, 0.0).size_px / 2.0 - 1.0;
  EXPECT_TRUE(asked.contains(QPoint(static_cast<int>(middle.x() + r_first), static_cast<int>(middle.y()))))
      << "the ring painted at 102.0 s is cleared";
}

TEST_F(DesktopEnginePage, TheMotionOfRingsGlowAndDots) {
  const RippleFrame start = ripple_frame(0.0, 0.0);
  EXPECT_DOUBLE_EQ(start.size_px, 118.0);
  EXPECT_DOUBLE_EQ(start.opacity, 0.6);
  const RippleFrame half = ripple_frame(0.0, 0.5);
  EXPECT_DOUBLE_EQ(half.size_px, 170.0);
  EXPECT_NEAR(ripple_frame(kRipplePeriodS * 0.999, 0.0).size_px, 222.0, 0.2);
  EXPECT_DOUBLE_EQ(glow_opacity(0.0), 0.12);
  EXPECT_DOUBLE_EQ(glow_opacity(kGlowPeriodS / 2), 0.46);
  EXPECT_DOUBLE_EQ(flow_dot_opacity(kFlowDotPeriodS / 2, 0.0), 0.97);
  EXPECT_NEAR(flow_dot_opacity(0.0, 0.14), flow_dot_opacity(kFlowDotPeriodS * 0.14, 0.0), 1e-12)
      << "each dot runs 0.14 of a period behind";
}

TEST_F(DesktopEnginePage, TheBackendCardStates) {
  struct Case {
    const char* name;
    std::optional<std::string> offered;
    bool busy;
    std::optional<TextPair> progress;
    std::optional<std::string> error;
    bool card, close, button;
    QString button_text, progress_text, error_text;
  };
  const Case cases[] = {
      {"hidden", std::nullopt, false, std::nullopt, std::nullopt, false, false, false, "", "", ""},
      {"offer", "cuda_v12", false, std::nullopt, std::nullopt, true, true, true, "Download backend", "", ""},
      {"downloading", "cuda_v12", true, std::nullopt, std::nullopt, true, false, false, "", "Downloading…",
       ""},
      {"progress", "cuda_v12", true, TextPair{"42", "18.6"}, std::nullopt, true, false, false, "",
       "Downloading 42% · 18.6 MB/s", ""},
      {"failed", "cuda_v12", false, std::nullopt, "disk full", true, true, true, "Retry", "",
       "Download failed: disk full"},
      {"only an error", std::nullopt, false, std::nullopt, "disk full", true, true, true, "Retry", "",
       "Download failed: disk full"},
  };
  PageUnderTest t(Desktop(DesktopPrefs{}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.set([&](Desktop& d) {
      d.engine.recommended_backend = c.offered;
      d.engine.backend_download_busy = c.busy;
      d.engine.backend_download_progress = c.progress;
      d.engine.backend_download_error = c.error;
    });
    EXPECT_EQ(t.find("engine-cuda-card")->isVisible(), c.card);
    if (!c.card) continue;
    EXPECT_EQ(t.find("cuda-close")->isVisible(), c.close);
    EXPECT_EQ(t.find("cuda-dl")->isVisible(), c.button);
    if (c.button) {
      EXPECT_EQ(t.find<QPushButton>("cuda-dl")->text(), c.button_text);
    }
    EXPECT_EQ(t.find("cuda-progress")->isVisible(), !c.progress_text.isEmpty());
    if (!c.progress_text.isEmpty()) {
      EXPECT_EQ(t.find<QLabel>("cuda-progress")->text(), c.progress_text);
    }
    EXPECT_EQ(t.find("cuda-error")->isVisible(), !c.error_text.isEmpty());
    if (!c.error_text.isEmpty()) {
      EXPECT_EQ(t.find<QLabel>("cuda-error")->text(), c.error_text);
    }
  }
  // "Retry" without an offered package starts nothing.
  QTest::mouseClick(t.find<QPushButton>("cuda-dl"), Qt::LeftButton);
  EXPECT_FALSE(t.frame.state().engine.backend_download_busy);
}

TEST_F(DesktopEnginePage, DarkThemeSwitchesTheCardColours) {
  apply_app_theme(*qApp);
  PageUnderTest t(Desktop(DesktopPrefs{}));
  t.set([](Desktop& d) { d.engine.recommended_backend = "cuda_v12"; });
  const auto border_of = [&] {
    const QImage image = t.find("engine-cuda-card")->grab().toImage();
    return image.pixelColor(image.width() / 2, 0);
  };
  const QColor light_border = border_of();
  UI_THEME_LIGHT = false;
  apply_app_theme(*qApp);
  const QColor dark_border = border_of();
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
  EXPECT_EQ(light_border.rgb(), to_qcolor(Rgba{0x22417E}).rgb());
  EXPECT_EQ(dark_border.rgb(), to_qcolor(Rgba{0x4569B8}).rgb());
}

// The real engine of this tree in a private home, driven from the page.
class DesktopEnginePageProcess : public DesktopEnginePage {
 protected:
  void SetUp() override {
    DesktopEnginePage::SetUp();
    port = ardvex::testing::unused_loopback_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(run_cli_checked({"config", "set", "serve-port", std::to_string(port)}).has_value());
  }
  void TearDown() override {
    // Whatever happened, no engine outlives the test.
    (void)run_cli_checked({"serve", "stop"});
    DesktopEnginePage::TearDown();
  }
  ardvex::testing::TempHome home;
  std::uint16_t port = 0;
};

TEST_F(DesktopEnginePageProcess, StartSwitchAndStopTheRealEngine) {
  PageUnderTest t(Desktop(DesktopPrefs{}, port));
  QTest::mouseClick(t.find<QPushButton>("engine-start"), Qt::LeftButton);
  ASSERT_TRUE(
      testing::wait_until([&] { return t.frame.state().engine.engine_reachable; }, std::chrono::seconds(60)))
      << (t.frame.state().engine.start_error ? t.frame.state().engine.start_error->text() : "");
  EXPECT_TRUE(t.find("engine-stop")->isVisible());
  EXPECT_EQ(t.stat_value("engine-stat-port"), QString::number(port));
  EXPECT_FALSE(t.frame.state().engine.start_error.has_value());

  // Two catalog models of the tiny weights, as the model pages list them;
  // the second is not the one chat uses already. The list names them by
  // catalog id, the engine by run id ("family:variant").
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinyd", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}, true, false, true},
      {"tinye", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}, true, false, true}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  const std::vector<ModelEntryView> listed = query_model_list_json().value();
  std::vector<std::string> chat_ids;
  for (const ModelEntryView& m : listed)
    if (m.category == "chat") chat_ids.push_back(m.id);
  ASSERT_EQ(chat_ids.size(), 2u);
  t.frame.update([&](Frame& f) {
    f.state().library.installed_model_ids = {chat_ids.begin(), chat_ids.end()};
    f.state().library.models = listed;
  });
  const std::string in_use = model_for_capability(t.frame.state(), CapabilityKind::Chat);
  const std::string model = in_use == chat_ids[0] ? chat_ids[1] : chat_ids[0];
  t.frame.update([&](Frame& f) { set_capability_model(f, CapabilityKind::Chat, model); });
  EXPECT_EQ(t.frame.state().page, DesktopPage::capability(CapabilityTab::Chat));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto& engine = t.frame.state().engine;
        return !engine.pending_switch_model && engine.loaded_model.has_value();
      },
      std::chrono::seconds(90)))
      << t.frame.state().engine.switch_notice.value_or("");
  EXPECT_FALSE(t.frame.state().engine.switch_notice.has_value());
  EXPECT_EQ(t.frame.state().engine.loaded_model->model_id, model);
  EXPECT_EQ(t.frame.state().settings.model_overrides.at("chat"), model);
  t.frame.flush();
  auto* loaded = t.find<StatCard>("engine-stat-loaded");
  EXPECT_EQ(loaded->value_label()->full_text(), "Chat");
  EXPECT_EQ(loaded->sub_line_label()->full_text(),
            QString::fromStdString(desktop_model_display_name(t.frame.state(), model)));
  EXPECT_EQ(t.find<QLabel>("engine-sphere-label")->text(), "Chat");

  QTest::mouseClick(t.find<QPushButton>("engine-stop"), Qt::LeftButton);
  ASSERT_TRUE(testing::wait_until([&] { return !t.frame.state().engine.engine_reachable; },
                                  std::chrono::seconds(60)));
  t.frame.flush();
  EXPECT_TRUE(t.find("engine-start")->isVisible());
  EXPECT_FALSE(query_serve_status_json().running);
}

// A port held by a program that is not this profile's engine: the start
// asks nothing of it and starts no engine there, and the page says once why
// (the start's own error row stays hidden), naming the port.
TEST_F(DesktopEnginePageProcess, ATakenPortShowsWhyTheEngineDidNotStart) {
  testing::LoopbackListener taken(port);
  ASSERT_EQ(taken.port(), port);
  PageUnderTest t(Desktop(DesktopPrefs{}, port));
  QTest::mouseClick(t.find<QPushButton>("engine-start"), Qt::LeftButton);
  ASSERT_TRUE(testing::wait_until([&] { return t.frame.state().engine.start_error.has_value(); },
                                  std::chrono::seconds(90)));
  t.frame.flush();
  EXPECT_FALSE(t.frame.state().engine.engine_reachable);
  EXPECT_EQ(t.frame.state().engine.start_error, port_taken_notice(port));
  EXPECT_EQ(t.frame.state().engine.port_taken, port);
  auto* row = t.find<StatusDotRowWidget>("engine-port-taken");
  EXPECT_TRUE(row->isVisible());
  const QString text = row->title_label()->text();
  EXPECT_TRUE(text.contains(QString::number(port))) << text.toStdString();
  EXPECT_FALSE(t.find<StatusDotRowWidget>("engine-start-error")->isVisible()) << "said once";
  EXPECT_FALSE(std::filesystem::exists(home.data_root() / "serve.pid")) << "no engine was started";
}

// A port bound elsewhere but refusing connections: no program holds it as a
// server, so the start runs `serve`, which cannot bind it and says so; the
// page shows that reason, which names the port.
TEST_F(DesktopEnginePageProcess, AServeThatCannotStartSaysWhy) {
  const ardvex::testing::DeadPort dead;
  ASSERT_NE(dead.port(), 0);
  ASSERT_TRUE(run_cli_checked({"config", "set", "serve-port", std::to_string(dead.port())}).has_value());
  PageUnderTest t(Desktop(DesktopPrefs{}, dead.port()));
  QTest::mouseClick(t.find<QPushButton>("engine-start"), Qt::LeftButton);
  ASSERT_TRUE(testing::wait_until([&] { return !t.frame.state().engine.start_busy; }, std::chrono::seconds(90)));
  t.frame.flush();
  const EngineState& engine = t.frame.state().engine;
  EXPECT_FALSE(engine.engine_reachable);
  EXPECT_FALSE(engine.port_taken.has_value());
  auto* row = t.find<StatusDotRowWidget>("engine-start-error");
  EXPECT_TRUE(row->isVisible());
  const QString text = row->title_label()->text();
  EXPECT_TRUE(text.startsWith("Engine off：")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::number(dead.port()))) << text.toStdString();
  // In the other language the page's own words change, the program's
  // reason stays as it gave it.
  const QString reason = text.mid(QStringLiteral("Engine off：").size());
  set_ui_language("zh");
  t.set([](Desktop&) {});
  EXPECT_EQ(row->title_label()->text(), QStringLiteral("引擎未启动：") + reason);
  set_ui_language("en");
  t.set([](Desktop&) {});
  EXPECT_EQ(row->title_label()->text(), text);
  QTest::mouseClick(t.find<QPushButton>("engine-start-err-dismiss"), Qt::LeftButton);
  t.frame.flush();
  EXPECT_FALSE(row->isVisible());
}

// The start stops waiting for an answer once `serve` has written the error
// line the program's entry ends a failed command with; log records alone
// are no failure.
TEST(DesktopEngineStart, AServeThatWroteItsErrorLineHasFailed) {
  ardvex::testing::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> log;
    bool failed;
  };
  const Case cases[] = {
      {"no log yet", std::nullopt, false},
      {"records only", "2026-12-27T10:00:00Z INFO ardvex::serve 监听\n", false},
      {"a record quoting an error", "2026-12-27T10:00:00Z WARN ardvex::serve retry after Error: busy\n", false},
      {"the error line after records", "2026-12-27T10:00:00Z INFO ardvex::serve x\nError: 端口被占用\n", true},
      {"the error line alone", "Error: 绑定失败", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path log = dir.path() / (std::string(c.name) + ".log");
    if (c.log) std::ofstream(log) << *c.log;
    EXPECT_EQ(serve_start_failed(log), c.failed);
  }
}

// A running engine on another port than the configured one is found, and
// Start then launches no second server. The engine runs before the page
// asks: a first Start with its few probes would fail on a loaded machine
// that starts the engine slowly, which is not what this test is about.
TEST_F(DesktopEnginePageProcess, TheProbeFollowsThePortTheServerReports) {
  testing::EngineServer running(home, port);
  ASSERT_EQ(running.wait_for_port(), port);
  const std::uint16_t other = ardvex::testing::unused_loopback_port();
  ASSERT_NE(other, 0);
  ASSERT_TRUE(run_cli_checked({"config", "set", "serve-port", std::to_string(other)}).has_value());

  PageUnderTest later(Desktop(DesktopPrefs{}, other));
  QTest::mouseClick(later.find<QPushButton>("engine-start"), Qt::LeftButton);
  ASSERT_TRUE(testing::wait_until([&] { return later.frame.state().engine.engine_reachable; },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(later.stat_value("engine-stat-port"), QString::number(port));
  EXPECT_FALSE(later.frame.state().engine.start_error.has_value());
  EXPECT_EQ(query_serve_status_json().port, port);
}

}  // namespace
}  // namespace ardvex::desktop
