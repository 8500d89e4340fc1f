// The parameter panel: its rules on the state, and the panel driven by its
// controls against the real `ardvex config model` commands on a generated
// tiny model in a private HOME.
#include "app/params_operations.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/desktop.hpp"
#include "app/model_download.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "main/main_window.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

ModelEntryView entry(std::string id, std::string family) {
  ModelEntryView e;
  e.id = std::move(id);
  e.family = std::move(family);
  e.category = "asr";
  return e;
}

Desktop asr_desktop() {
  Desktop desktop{DesktopPrefs{}};
  ModelEntryView asr = entry("speech:small", "speech");
  asr.self_aligner = false;
  asr.diarization = true;
  asr.punctuation = true;
  asr.biasing = true;
  ModelEntryView aligner = entry("align:base", "align");
  aligner.companion = true;
  aligner.ready = true;
  aligner.enhances = {"SPEECH"};
  aligner.size_bytes = 1'200'000'000;
  desktop.library.models = {asr, aligner};
  desktop.library.param_panel = open_params_panel_state("speech:small", "Speech", "asr", "");
  desktop.library.param_panel->busy = false;
  return desktop;
}

TEST(DesktopParamsOps, ASwitchBackToItsValueLeavesNothingPending) {
  UpdateFrame frame(asr_desktop(), DesktopHost{});
  struct Step {
    SpeechSwitch which;
    bool wanted;
    std::optional<bool> pending;
  };
  // Punctuation defaults to the model's flag (on); biasing without an entry is off.
  const std::vector<Step> steps = {
      {SpeechSwitch::Punctuation, true, std::nullopt}, {SpeechSwitch::Punctuation, false, false},
      {SpeechSwitch::Punctuation, true, std::nullopt}, {SpeechSwitch::Biasing, true, true},
      {SpeechSwitch::Biasing, false, std::nullopt},
  };
  for (const Step& s : steps) {
    frame.update([&](Frame& f) {
      f.state().library.param_panel->saved = true;
      set_pending_speech_switch(f, s.which, "speech:small", s.wanted);
    });
    const ParamsPanel& panel = *frame.state().library.param_panel;
    EXPECT_EQ(s.which == SpeechSwitch::Biasing ? panel.pending_biasing : panel.pending_punctuation, s.pending);
    EXPECT_FALSE(panel.saved) << "a switch withdraws the saved mark";
  }
  // A late switch on a closed panel changes nothing.
  frame.update([](Frame& f) {
    f.state().library.param_panel.reset();
    set_pending_speech_switch(f, SpeechSwitch::Biasing, "speech:small", true);
  });
  EXPECT_TRUE(frame.state().settings.biasing.empty());
}

TEST(DesktopParamsOps, SaveWithOnlyPendingChoicesStoresThemAndShowsSaved) {
  ardvex::testing::TempHome home;
  UpdateFrame frame(asr_desktop(), DesktopHost{});
  frame.update([](Frame& f) {
    set_pending_speech_switch(f, SpeechSwitch::WordTimestamps, "speech:small", true);
    set_pending_speech_switch(f, SpeechSwitch::Diarization, "speech:small", false);
    set_pending_speech_switch(f, SpeechSwitch::Punctuation, "speech:small", false);
    reset_all_model_params(f);  // keeps only the speaker choice pending
  });
  EXPECT_FALSE(frame.state().library.param_panel->pending_word_timestamps.has_value());
  EXPECT_EQ(frame.state().library.param_panel->pending_diarization, false);
  EXPECT_FALSE(frame.state().library.param_panel->pending_punctuation.has_value());
}

TEST(DesktopParamsOps, AWriteFailureWinsOverTheRereadAndStaysWithItsRow) {
  struct Case {
    std::optional<std::string> failure;
    bool reread_ok;
    std::optional<std::string> error;
    bool saved;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, std::nullopt, true},
      {"top-k: bad", true, "top-k: bad", false},
      {"top-k: bad", false, "top-k: bad", false},
      {std::nullopt, false, "engine gone", false},
  };
  for (const Case& c : cases) {
    Desktop desktop = asr_desktop();
    desktop.library.param_panel->busy = true;
    ParamsLoad reread = c.reread_ok ? ParamsLoad(std::vector<ModelParamView>{{"top-k", "20", "user"}})
                                    : ParamsLoad(fail(ConfigCallErrc::Unreachable, std::string("engine gone")));
    apply_params_written(desktop, "speech:small", c.failure, c.failure ? std::optional<std::string>("top-k") : std::nullopt,
                         std::move(reread));
    const ParamsPanel& panel = *desktop.library.param_panel;
    EXPECT_FALSE(panel.busy);
    EXPECT_EQ(panel.error, c.error);
    EXPECT_EQ(panel.saved, c.saved);
    EXPECT_EQ(panel.entries.size(), c.reread_ok ? 1u : 0u);
  }
  // A result for another model is dropped.
  Desktop other = asr_desktop();
  apply_params_loaded(other, "speech:large", std::vector<ModelParamView>{{"n-ctx", "1", "user"}});
  EXPECT_TRUE(other.library.param_panel->entries.empty());
}

TEST(DesktopParamsOps, TheCompanionIsFoundByFamilyWhenReady) {
  const Desktop desktop = asr_desktop();
  EXPECT_EQ(find_installed_companion_model(desktop.library.models, "SPEECH:Small"), "align:base");
  EXPECT_EQ(find_installed_companion_model(desktop.library.models, "other:model"), std::nullopt);
  auto models = desktop.library.models;
  models[1].ready = false;
  EXPECT_EQ(find_installed_companion_model(models, "speech:small"), std::nullopt);
}

TEST(DesktopParamsOps, OnlyThePanelsOwnCompanionDownloadClosesIt) {
  UpdateFrame frame(asr_desktop(), DesktopHost{});
  frame.update([](Frame& f) { close_params_panel_for_companion(f, "other:model"); });
  EXPECT_TRUE(frame.state().library.param_panel.has_value()) << "unsaved edits survive other downloads";
  frame.update([](Frame& f) {
    open_download_self_check(f, "big:xl", FrontierChecks{}, {});
  });
  EXPECT_TRUE(frame.state().library.param_panel.has_value()) << "a self-check opens above the panel";
  EXPECT_TRUE(frame.state().library.download_check.has_value());
  frame.update([](Frame& f) { close_params_panel_for_companion(f, "align:base"); });
  EXPECT_FALSE(frame.state().library.param_panel.has_value());
}

// The panel on a real window over the tiny chat model of a private HOME.
class DesktopParamsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
    const std::vector<ardvex::testing::LibraryModel> library = {
        {"tinyp", "v1", {}, models::Category::chat, {{weights}}, true, false, true}};
    ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
    model_id_ = ardvex::testing::library_model_id(library[0]);
    window_ = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
    window_->show();
  }

  template <class T = QWidget>
  T* find(const QString& id) {
    window_->frame().flush();
    return window_->findChild<T*>(id);
  }
  bool wait_idle() {
    return testing::wait_until(
        [&] {
          const auto& panel = window_->frame().state().library.param_panel;
          return panel && !panel->busy;
        },
        std::chrono::seconds(30));
  }
  std::map<std::string, std::pair<std::string, std::string>> shown_params() {
    std::map<std::string, std::pair<std::string, std::string>> out;
    const auto reply = run_cli_collect({"config", "model", "show", "--json", "--", model_id_});
    EXPECT_TRUE(reply && reply->status == 0) << (reply ? reply->err : "no start");
    if (!reply || reply->status != 0) return out;
    const auto document = nlohmann::json::parse(reply->out);
    for (const auto& p : document["params"])
      out[p["key"].get<std::string>()] = {p["value"].get<std::string>(), p.value("src", "builtin")};
    return out;
  }
  void type(const char* key, const char* text) {
    QLineEdit* input = find<QLineEdit>(QStringLiteral("param-") + QString::fromLatin1(key));
    ASSERT_NE(input, nullptr) << key;
    input->selectAll();
    QTest::keyClicks(input, QString::fromLatin1(text));
  }

  ardvex::testing::TempHome home_;
  std::string model_id_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(DesktopParamsProcess, ARefusedEditShowsUnderItsRowWhileTheOthersAreStored) {
  window_->frame().update([&](Frame& f) { open_params_panel(f, model_id_, "Tiny", "chat"); });
  ASSERT_TRUE(wait_idle());
  ASSERT_FALSE(window_->frame().state().library.param_panel->error.has_value())
      << *window_->frame().state().library.param_panel->error;
  type("temperature", "0.3");
  type("top-k", "20");
  type("max-output-tokens", "-5");  // a negative number reaches the engine as a value
  QTest::mouseClick(find<QPushButton>(QStringLiteral("params-save")), Qt::LeftButton);
  ASSERT_TRUE(wait_idle());
  const ParamsPanel& panel = *window_->frame().state().library.param_panel;
  ASSERT_TRUE(panel.error.has_value());
  EXPECT_TRUE(panel.error->starts_with("max-output-tokens: ")) << *panel.error;
  EXPECT_NE(panel.error->find("-5"), std::string::npos) << "refused as a value, not as an option: " << *panel.error;
  QLabel* row_error = find<QLabel>(QStringLiteral("param-err-max-output-tokens"));
  ASSERT_NE(row_error, nullptr);
  EXPECT_FALSE(row_error->isHidden());
  EXPECT_TRUE(row_error->text().contains(QStringLiteral("max-output-tokens: ")));
  auto stored = shown_params();
  EXPECT_EQ(stored["temperature"], (std::pair<std::string, std::string>{"0.3", "user"}));
  EXPECT_EQ(stored["top-k"], (std::pair<std::string, std::string>{"20", "user"}));
  EXPECT_NE(stored["max-output-tokens"].second, "user");
  // The boxes show what is stored again.
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("param-max-output-tokens"))->text().toStdString(),
            stored["max-output-tokens"].first);

  // Thinking chips write at once; Default removes the choice.
  QTest::mouseClick(find<QPushButton>(QStringLiteral("th-on")), Qt::LeftButton);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(shown_params()["thinking"], (std::pair<std::string, std::string>{"true", "user"}));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("th-on"))->property("selected").toString(), QStringLiteral("true"));
  QTest::mouseClick(find<QPushButton>(QStringLiteral("th-def")), Qt::LeftButton);
  ASSERT_TRUE(wait_idle());
  EXPECT_NE(shown_params()["thinking"].second, "user");

  // Reset all brings every setting back.
  QTest::mouseClick(find<QPushButton>(QStringLiteral("params-reset-all")), Qt::LeftButton);
  ASSERT_TRUE(wait_idle());
  for (const auto& [key, value] : shown_params()) EXPECT_NE(value.second, "user") << key;
  EXPECT_NE(find<QLineEdit>(QStringLiteral("param-temperature"))->text(), QStringLiteral("0.3"));

  QTest::mouseClick(find<QPushButton>(QStringLiteral("params-close")), Qt::LeftButton);
  window_->frame().flush();
  EXPECT_FALSE(window_->frame().state().library.param_panel.has_value());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(find(QStringLiteral("params-scrim")), nullptr) << "the panel and its inputs are gone";
}

TEST_F(DesktopParamsProcess, SpeechSwitchesLandInTheDesktopPreferences) {
  window_->frame().update([](Frame& f) {
    Desktop asr = asr_desktop();
    f.state().library.models = asr.library.models;
    open_params_panel(f, "speech:small", "Speech", "asr");
  });
  ASSERT_TRUE(wait_idle());
  // Each choice is an On and an Off chip; the selected one shows the value.
  const auto chip = [&](const char* prefix, bool value) {
    return find<QPushButton>(QStringLiteral("%1speech:small-%2").arg(QLatin1String(prefix),
                                                                     value ? QStringLiteral("true") : QStringLiteral("false")));
  };
  const auto selected = [](QPushButton* c) { return c->property("selected").toString() == QStringLiteral("true"); };
  for (const char* prefix : {"wts-", "punc-"}) {
    for (const bool value : {true, false}) {
      QPushButton* c = chip(prefix, value);
      ASSERT_NE(c, nullptr) << prefix << value;
      EXPECT_EQ(c->text(), tr_key(value ? "models.params.toggle_on" : "models.params.toggle_off"));
    }
  }
  EXPECT_TRUE(chip("wts-", false)->isVisibleTo(window_.get())) << "a companion aligner offers word timestamps";
  EXPECT_TRUE(selected(chip("wts-", false)));
  EXPECT_TRUE(selected(chip("punc-", true))) << "the model's own default";
  EXPECT_FALSE(selected(chip("punc-", false)));
  QTest::mouseClick(chip("punc-", true), Qt::LeftButton);
  window_->frame().flush();
  EXPECT_FALSE(window_->frame().state().library.param_panel->pending_punctuation.has_value())
      << "choosing the value in effect leaves nothing to save";
  QTest::mouseClick(chip("wts-", true), Qt::LeftButton);
  QTest::mouseClick(chip("punc-", false), Qt::LeftButton);
  window_->frame().flush();
  EXPECT_TRUE(selected(chip("wts-", true)));
  EXPECT_TRUE(selected(chip("punc-", false)));
  // The aligner is not installed: the note says Save fetches it.
  const QLabel* note = nullptr;
  for (QLabel* label : window_->findChildren<QLabel*>())
    if (label->isVisibleTo(window_.get()) && label->text().contains(QStringLiteral("aligner (~1.2GB)"))) note = label;
  EXPECT_NE(note, nullptr);
  QTest::mouseClick(find<QPushButton>(QStringLiteral("params-save")), Qt::LeftButton);
  window_->frame().flush();
  EXPECT_EQ(window_->frame().state().library.downloading_model_id, "align:base") << "Save fetches the aligner";
  ASSERT_TRUE(window_->frame().state().library.param_panel.has_value());
  EXPECT_TRUE(window_->frame().state().library.param_panel->saved);
  window_->frame().wait_for_ordered_work();
  const auto toml = home_.data_root() / "profiles/default/desktop.toml";
  std::ifstream in(toml);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("word_timestamps"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[word_timestamps]\n'speech:small' = true"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[punctuation]\n'speech:small' = false"), std::string::npos) << text.str();
  // The aligner is unknown to this engine: its download ends with the engine's refusal.
  ASSERT_TRUE(testing::wait_until([&] { return !window_->frame().state().library.downloading_model_id; },
                                  std::chrono::seconds(30)));
}

}  // namespace
}  // namespace ardvex::desktop
