// The speed test: the dialog's figures from a record, the reading of the
// result file, and a real run of the tiny model from its hint to figures,
// copied, exported and revealed; a stopped run leaves no child and no file.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/bench_run.hpp"
#include "app/models_page_actions.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "main/main_window.hpp"
#include "serve/bench_records.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"
#include "views/bench/bench_rows.hpp"
#include "ui/qt_text.hpp"
#include "app/desktop_host.hpp"
#include "app/update_frame.hpp"
#include "views/bench/bench_dialog.hpp"
#include "views/root_view.hpp"

namespace ardvex::desktop {
namespace {

using nlohmann::json;

class DesktopBench : public ::testing::Test {
 protected:
  void SetUp() override { set_ui_language("en"); }
  void TearDown() override { set_ui_language("zh"); }
};

std::vector<BenchRow> rows_of(const std::string& record) {
  const auto view = read_bench_result(json::parse(record));
  EXPECT_TRUE(view.has_value()) << record;
  return view ? bench_display_rows(*view) : std::vector<BenchRow>{};
}

TEST_F(DesktopBench, RowsFollowTheTaskAndRoundAsShown) {
  const std::string unmeasured(translate_ui_key("bench.unmeasured"));
  const std::string remote(translate_ui_key("bench.not_applicable"));
  EXPECT_EQ(rows_of(R"({"loadMs":12345,"peakRssBytes":3221225472,
                        "summary":{"ttftMs":183.6,"decodeTokPerS":38.0}})"),
            (std::vector<BenchRow>{{"Load", "12.3 s"},
                                   {"First token", "184 ms"},
                                   {"Decode", "38 tok/s"},
                                   {"Peak memory", "3.0 GB"}}));
  EXPECT_EQ(rows_of(R"({"task":"embed","summary":{"msPerItem":0.25}})"),
            (std::vector<BenchRow>{{"Load", unmeasured},
                                   {"Per item", "0.2 ms"},
                                   {"Throughput", unmeasured},
                                   {"Peak memory", unmeasured}}))
      << "0.25 to one decimal ties to the even digit";
  EXPECT_EQ(rows_of(R"({"task":"asr","endpoint":"http://x","summary":{"realtimeFactor":31.27,"msPerAudioMin":2500}})"),
            (std::vector<BenchRow>{{"Load", remote},
                                   {"Speed", "31.3× 实时"},
                                   {"Per audio minute", "2.5 s"},
                                   {"Peak memory", remote}}));
  EXPECT_EQ(rows_of(R"({"task":"ocr","summary":{"outputTokPerS":38.25}})")[2].second, "38.25 tok/s");
  EXPECT_EQ(rows_of(R"({"task":"rerank","summary":{}})").size(), 2u) << "an unknown task: load and memory only";
}

// The hint names the wait a user would otherwise take for a hang (the model
// loads first), and the missing-value texts read as values in the figure
// column, in both languages.
TEST(DesktopBenchTexts, TheRunningHintNamesTheLoadAndMissingValuesReadAsValues) {
  for (const char* lang : {"zh", "en"}) {
    set_ui_language(lang);
    const QString load = QString::fromUtf8(translate_ui_key("bench.m.load")).toLower();
    EXPECT_TRUE(QString::fromUtf8(translate_ui_key("bench.running_hint")).toLower().contains(load)) << lang;
    EXPECT_NE(bench_missing_value_text(true), bench_missing_value_text(false)) << lang;
    for (const bool remote : {true, false}) {
      const QString value = QString::fromStdString(bench_missing_value_text(remote));
      EXPECT_FALSE(value.front().isUpper()) << lang << ": " << value.toStdString();
    }
  }
  set_ui_language("zh");
}

// After an export beside a failed copy the dialog has one button that
// reads "Close": its rows' dismiss links are worded otherwise.
TEST_F(DesktopBench, AnExportedResultLeavesOneCloseButton) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  BenchDialog dialog(frame);
  dialog.show();
  frame.update([](Frame& f) {
    BenchState& bench = f.state().bench;
    bench.bench_model = "m";
    bench.bench_export_message = "/home/user/Desktop/ardvex-bench-1.txt";
    bench.bench_copy_error = "clipboard unavailable";
  });
  dialog.render(frame.state());
  QCoreApplication::processEvents();
  for (const char* language : {"zh", "en"}) {
    set_ui_language(language);
    dialog.render(frame.state());
    int closes = 0;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
      if (button->isVisible() && button->text() == tr_key("bench.close")) ++closes;
    EXPECT_EQ(closes, 1) << language;
    for (const char* link : {"dismiss-export-bench-path", "dismiss-export-bench-err"}) {
      auto* dismiss = dialog.findChild<QPushButton*>(QString::fromLatin1(link));
      ASSERT_NE(dismiss, nullptr) << link;
      EXPECT_TRUE(dismiss->isVisible()) << link;
      EXPECT_NE(dismiss->text(), tr_key("bench.close")) << link;
    }
  }
  set_ui_language("zh");
}

// While a run goes on the dialog says which step runs and how long since
// the start, moving with the clock at every tick of the run.
TEST_F(DesktopBench, TheRunningDialogShowsItsStepAndTheTimeSinceTheStart) {
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
  auto clock = std::make_shared<std::chrono::system_clock::time_point>(start);
  DesktopHost host;
  host.now = [clock] { return *clock; };
  UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
  BenchDialog dialog(frame);
  struct Case {
    bool program_started;
    std::chrono::seconds since_start;
    const char* step;
    const char* elapsed;
  };
  const Case cases[] = {
      {false, std::chrono::seconds(0), "bench.step.starting", "0:00"},
      {true, std::chrono::seconds(75), "bench.step.measuring", "1:15"},
      {true, std::chrono::seconds(421), "bench.step.measuring", "7:01"},
  };
  for (const Case& c : cases) {
    *clock = start + c.since_start;
    frame.update([&](Frame& f) {
      BenchState& bench = f.state().bench;
      bench.bench_running = true;
      bench.bench_model = "m";
      bench.bench_started_at = start;
      bench.bench_program_started = c.program_started;
      apply_bench_tick(f, bench.bench_generation);
    });
    dialog.render(frame.state());
    auto* progress = dialog.findChild<QLabel*>(QStringLiteral("bench-progress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isHidden());
    EXPECT_EQ(progress->text(),
              tr_key("bench.running_progress", {{"step", tr_key(c.step).toStdString()}, {"elapsed", c.elapsed}}));
  }
  // A tick of another run changes nothing.
  *clock = start + std::chrono::seconds(999);
  frame.update([](Frame& f) { apply_bench_tick(f, f.state().bench.bench_generation + 1); });
  EXPECT_EQ(frame.state().bench.bench_elapsed_s, 421u);
}

TEST_F(DesktopBench, TheResultFileGivesItsFirstRecordWithASummary) {
  const auto two = read_bench_result(json::parse(R"([{"task":"ocr","summary":{},"recordId":"r1"},{"summary":{}}])"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->task_label, "OCR");
  EXPECT_EQ(two->record_id, "r1");
  const auto untasked = read_bench_result(json::parse(R"({"summary":{},"endpoint":null})"));
  ASSERT_TRUE(untasked.has_value());
  EXPECT_EQ(untasked->task_label, "Chat");
  EXPECT_FALSE(untasked->remote);
  for (const char* no_result : {"[]", R"({"summary":[]})", R"({"summary":null})", "3"})
    EXPECT_FALSE(read_bench_result(json::parse(no_result)).has_value()) << no_result;
}

TEST_F(DesktopBench, CapabilityLabelsForTheTray) {
  EXPECT_EQ(format_capability_label_with_model(CapabilityKind::Chat, "qwen3", true), "Chat · qwen3");
  EXPECT_EQ(format_capability_label_with_model(CapabilityKind::Chat, "", false), "Chat · Get");
  EXPECT_EQ(format_capability_label_with_model(CapabilityKind::Chat, "qwen3", false), "Chat · qwen3 · Get");
}

class DesktopBenchProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    ASSERT_TRUE(save_config(config));
    ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
    window_ = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
    window_->frame().host().set_clipboard_text = [this](const QString& text) { clipboard_ = text; };
    window_->frame().host().reveal = [this](const std::filesystem::path& p) { revealed_.push_back(p); };
    window_->show();
    settle();
  }
  void TearDown() override {
    window_->frame().update(close_benchmark_dialog);
    testing::wait_for_background_work(window_->frame());
    window_.reset();
    EXPECT_TRUE(testing::own_children({.running_only = true, .command_holds = "ardvex"}).empty());
    set_ui_language("zh");
  }
  void settle() {
    QCoreApplication::processEvents();
    window_->frame().flush();
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    settle();
    return window_->findChild<T*>(QString::fromLatin1(id));
  }
  bool shown(const char* id) {
    QWidget* w = find(id);
    return w != nullptr && w->isVisible();
  }
  void click(const char* id) {
    auto* button = find<QPushButton>(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isVisible()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  const BenchState& bench() { return window_->frame().state().bench; }
  void start() {
    window_->frame().update([this](Frame& f) { start_benchmark_run(f, model_); });
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<MainWindow> window_;
  QString clipboard_;
  std::vector<std::filesystem::path> revealed_;
  const std::string model_ = (ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf").string();
};

TEST_F(DesktopBenchProcess, ARunGoesFromItsHintToFiguresThatCopyAndExport) {
  start();
  ASSERT_TRUE(shown("bench-dialog"));
  EXPECT_TRUE(shown("bench-stop"));
  EXPECT_FALSE(shown("bench-copy"));
  ASSERT_TRUE(testing::wait_until([&] { return bench().bench_output_files.has_value(); }, std::chrono::seconds(60)));
  const auto files = *bench().bench_output_files;

  // Escape and a click on the scrim leave the dialog open.
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  if (QWidget* scrim = find("bench-scrim")) QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(shown("bench-dialog"));

  ASSERT_TRUE(testing::wait_until([&] { return !bench().bench_running; }, std::chrono::seconds(240)));
  ASSERT_FALSE(bench().bench_error.has_value()) << *bench().bench_error;
  ASSERT_TRUE(bench().bench_result.has_value());
  EXPECT_TRUE(shown("bench-figures"));
  QWidget* dialog = find("bench-dialog");
  EXPECT_LE(std::abs(dialog->geometry().center().x() - window_->root_view()->rect().center().x()), 1)
      << "the card stays centred as its content grows";
  EXPECT_LE(std::abs(dialog->geometry().center().y() - window_->root_view()->rect().center().y()), 1);
  EXPECT_TRUE(find<QLabel>("bench-value-0")->text().endsWith(QStringLiteral(" s"))) << find<QLabel>("bench-value-0")->text().toStdString();
  EXPECT_TRUE(find<QLabel>("bench-value-1")->text().endsWith(QStringLiteral(" ms"))) << find<QLabel>("bench-value-1")->text().toStdString();
  EXPECT_TRUE(find<QLabel>("bench-value-3")->text().endsWith(QStringLiteral(" GB"))) << find<QLabel>("bench-value-3")->text().toStdString();
  EXPECT_FALSE(std::filesystem::exists(files.first));
  EXPECT_FALSE(std::filesystem::exists(files.second));

  click("bench-copy");
  ASSERT_TRUE(testing::wait_until([&] { return !clipboard_.isEmpty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(find<QPushButton>("bench-copy")->text(), QStringLiteral("Copied"));

  click("bench-export");
  ASSERT_TRUE(testing::wait_until([&] { return bench().bench_export_message.has_value(); }, std::chrono::seconds(60)));
  const std::filesystem::path exported(*bench().bench_export_message);
  EXPECT_TRUE(std::filesystem::is_regular_file(exported)) << exported;
  click("reveal-export-bench-path");
  settle();
  EXPECT_EQ(revealed_, std::vector{exported});

  // A copy that fails afterwards takes the export's place: the dialog shows
  // one outcome row with one dismiss.
  window_->frame().update([](Frame& f) { f.state().bench.bench_result->record_id = "bench-19700101-9999"; });
  click("bench-copy");
  ASSERT_TRUE(testing::wait_until([&] { return bench().bench_copy_error.has_value(); }, std::chrono::seconds(60)));
  EXPECT_FALSE(bench().bench_export_message.has_value());
  EXPECT_TRUE(shown("bench-err"));
  EXPECT_FALSE(shown("bench-path"));

  click("bench-close");
  EXPECT_FALSE(shown("bench-dialog"));
  EXPECT_FALSE(window_->frame().state().copied_feedback_id.has_value()) << "closing clears the copied mark";
}

// The row menu's speed-test item starts the run it opens the dialog for,
// rather than showing a dialog that reports no result at once; a second
// pick while the run goes on leaves that run alone.
TEST_F(DesktopBenchProcess, TheRowMenuItemStartsARunOfItsModel) {
  window_->frame().update([](Frame& f) { f.state().library.open_menu_key = "more-mine-chat-m"; });
  window_->frame().update([this](Frame& f) { open_speed_test_from_menu(f, model_); });
  EXPECT_FALSE(window_->frame().state().library.open_menu_key.has_value());
  EXPECT_TRUE(bench().bench_running);
  EXPECT_EQ(bench().bench_model, model_);
  EXPECT_TRUE(shown("bench-stop"));
  EXPECT_NE(find<QLabel>("bench-hint")->text().toStdString(), translate_ui_key("bench.no_result"));
  ASSERT_TRUE(testing::wait_until([&] { return bench().bench_output_files.has_value(); }, std::chrono::seconds(60)));
  const std::uint64_t generation = bench().bench_generation;
  window_->frame().update([](Frame& f) { open_speed_test_from_menu(f, "another-model"); });
  EXPECT_EQ(bench().bench_model, model_);
  EXPECT_EQ(bench().bench_generation, generation);
  EXPECT_TRUE(bench().bench_running);
}

TEST_F(DesktopBenchProcess, AStoppedRunLeavesNoChildNoFileAndNoResult) {
  start();
  ASSERT_TRUE(testing::wait_until([&] { return bench().bench_output_files.has_value(); }, std::chrono::seconds(60)));
  const auto files = *bench().bench_output_files;
  click("bench-stop");
  EXPECT_TRUE(testing::own_children({.running_only = true, .command_holds = " bench "}).empty());
  EXPECT_TRUE(shown("bench-rerun"));
  ASSERT_TRUE(testing::wait_until(
      [&] { return !std::filesystem::exists(files.first) && !std::filesystem::exists(files.second); },
      std::chrono::seconds(30)));
  testing::wait_for_background_work(window_->frame());
  EXPECT_FALSE(bench().bench_result.has_value());
  EXPECT_FALSE(bench().bench_error.has_value());
  EXPECT_EQ(find<QLabel>("bench-hint")->text().toStdString(), translate_ui_key("bench.no_result"));
  EXPECT_FALSE(shown("bench-copy")) << "nothing to copy without a result";
}

}  // namespace
}  // namespace ardvex::desktop
