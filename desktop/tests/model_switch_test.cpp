// Switching a capability's model: what is refused or dropped before any
// command runs, how a result records the choice, and the scheduler notice.
#include "app/model_switch.hpp"

#include <gtest/gtest.h>

#include "app/desktop_host.hpp"
#include "app/update_frame.hpp"
#include "ui/ui_text.hpp"
#include "views/capability/engine_sched_notice.hpp"

namespace ardvex::desktop {
namespace {

ModelEntryView catalog_model(std::string id, std::string category, bool derived = false) {
  return ModelEntryView{.id = std::move(id), .category = std::move(category), .derived = derived};
}

class DesktopModelSwitch : public ::testing::Test {
 protected:
  DesktopModelSwitch() : frame(Desktop(DesktopPrefs{}), DesktopHost{}) {
    frame.update([](Frame& f) {
      LibraryState& library = f.state().library;
      library.models = {catalog_model("asr-tuned", "asr", true), catalog_model("asr-a", "asr"),
                        catalog_model("asr-b", "asr"), catalog_model("chat-a", "chat"),
                        catalog_model("chat-b", "chat")};
      library.installed_model_ids = {"asr-a", "asr-b", "chat-a", "chat-b"};
      library.imported_models = {
          OwnModelView{.id = "imp", .category = "", .installed = true, .path = "/m/imp.gguf"}};
    });
  }
  UpdateFrame frame;
};

TEST_F(DesktopModelSwitch, TheModelInUseOnlyOpensTheWorkspace) {
  frame.update([](Frame& f) { set_capability_model(f, CapabilityKind::Asr, "asr-a"); });
  EXPECT_FALSE(frame.state().engine.pending_switch_model.has_value());
  EXPECT_EQ(frame.state().page, DesktopPage::capability(CapabilityTab::Asr));
}

TEST_F(DesktopModelSwitch, AnImportedModelIsRefusedForEngineDefaultsOnly) {
  frame.update([](Frame& f) { switch_capability_model(f, CapabilityKind::Asr, "/m/imp.gguf"); });
  const EngineState& engine = frame.state().engine;
  EXPECT_EQ(engine.switch_notice, std::string(kEngineDefaultRefusal));
  EXPECT_EQ(engine.switch_notice_capability, CapabilityKind::Asr);
  EXPECT_FALSE(engine.pending_switch_model.has_value()) << "nothing runs";
}

TEST_F(DesktopModelSwitch, OneSwitchAtATime) {
  // The first switch's own task is dropped here: a result is applied by hand.
  frame.update([](Frame& f) {
    f.state().engine.pending_switch_model = "chat-b";
    f.state().engine.pending_switch_capability = CapabilityKind::Chat;
  });
  frame.update([](Frame& f) { set_capability_model(f, CapabilityKind::Asr, "asr-b"); });
  EXPECT_EQ(frame.state().engine.pending_switch_model, "chat-b");
  EXPECT_EQ(frame.state().page, DesktopPage::of(PageKind::Engine)) << "a dropped request opens nothing";
}

TEST_F(DesktopModelSwitch, ResultsRecordTheChoiceWhereTheKindKeepsIt) {
  using Write = ModelSwitchResult::DefaultWrite;
  struct Case {
    const char* name;
    CapabilityKind kind;
    std::string model;
    bool catalog_default;
    ModelSwitchResult result;
    std::map<std::string, std::string> overrides_after;
    std::map<std::string, std::string> defaults_after;
    std::optional<std::string> notice;
  };
  const std::map<std::string, std::string> before_overrides = {
      {"chat", "chat-a"}, {"asr", "asr-a"}, {"code", "x"}};
  const std::map<std::string, std::string> before_defaults = {{"asr", "asr-a"}};
  const Case cases[] = {
      {"chat override set",
       CapabilityKind::Chat,
       "chat-b",
       false,
       {},
       {{"chat", "chat-b"}, {"asr", "asr-a"}, {"code", "x"}},
       before_defaults,
       std::nullopt},
      {"chat catalog default removes the override",
       CapabilityKind::Chat,
       "chat-a",
       true,
       {},
       {{"asr", "asr-a"}, {"code", "x"}},
       before_defaults,
       std::nullopt},
      {"asr default written",
       CapabilityKind::Asr,
       "asr-b",
       false,
       {std::nullopt, Write::Written, {}},
       {{"chat", "chat-a"}, {"code", "x"}},
       {{"asr", "asr-b"}},
       std::nullopt},
      {"asr catalog default clears the engine default",
       CapabilityKind::Asr,
       "asr-a",
       true,
       {std::nullopt, Write::Written, {}},
       {{"chat", "chat-a"}, {"code", "x"}},
       {},
       std::nullopt},
      {"code writes the chat key",
       CapabilityKind::CodeAgent,
       "chat-b",
       false,
       {std::nullopt, Write::Written, {}},
       {{"chat", "chat-a"}, {"asr", "asr-a"}},
       {{"asr", "asr-a"}, {"chat", "chat-b"}},
       std::nullopt},
      {"failed write keeps everything",
       CapabilityKind::Asr,
       "asr-b",
       false,
       {std::nullopt, Write::Failed, "config locked"},
       before_overrides,
       before_defaults,
       "config locked"},
      {"failed load keeps everything",
       CapabilityKind::Chat,
       "chat-b",
       false,
       {std::string("out of memory"), Write::NotRun, {}},
       before_overrides,
       before_defaults,
       "out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame.update([&](Frame& f) {
      f.state().settings.model_overrides = before_overrides;
      f.state().engine.engine_default_models = before_defaults;
      f.state().engine.pending_switch_model = c.model;
      f.state().engine.pending_switch_capability = c.kind;
    });
    const Counter generation = frame.state().engine_generation;
    frame.update(
        [&](Frame& f) { apply_model_switch_result(f, c.kind, c.model, c.catalog_default, c.result); });
    const Desktop& desktop = frame.state();
    EXPECT_EQ(desktop.settings.model_overrides, c.overrides_after);
    EXPECT_EQ(desktop.engine.engine_default_models, c.defaults_after);
    EXPECT_EQ(desktop.engine.switch_notice, c.notice);
    EXPECT_EQ(desktop.engine.switch_notice_capability, c.notice ? c.kind : CapabilityKind::None);
    EXPECT_FALSE(desktop.engine.pending_switch_model.has_value());
    EXPECT_EQ(desktop.engine_generation, generation + 1) << "older status reads are dropped";
  }
}

TEST_F(DesktopModelSwitch, TheSchedulerPollStopsWithTheLastRun) {
  EngineSchedView reading{
      .queue_len = 1, .current_ability = "chat", .loading = std::nullopt, .running = true};
  frame.update([&](Frame& f) {
    f.state().engine.sched_poll_active = true;
    f.state().workspace.transcribing = true;
    EXPECT_TRUE(apply_sched_reading(f, reading));
    EXPECT_TRUE(f.state().engine.engine_sched.has_value());
    EXPECT_TRUE(apply_sched_reading(f, std::nullopt)) << "an absent reading is shown as such";
    EXPECT_FALSE(f.state().engine.engine_sched.has_value());
    f.state().workspace.transcribing = false;
    EXPECT_FALSE(apply_sched_reading(f, reading));
    EXPECT_FALSE(f.state().engine.engine_sched.has_value());
    EXPECT_FALSE(f.state().engine.sched_poll_active);
  });
}

TEST(DesktopSchedNotice, SaysWhatTheEngineIsBusyWith) {
  set_ui_language("en");
  struct Case {
    const char* name;
    EngineSchedView sched;
    CapabilityKind own;
    bool own_switch;
    std::optional<std::string> expected;
  };
  const auto busy = [](std::optional<std::string> ability, std::optional<std::uint64_t> queue,
                       std::optional<std::string> loading = std::nullopt, bool running = true) {
    return EngineSchedView{.queue_len = queue,
                           .current_ability = std::move(ability),
                           .loading = std::move(loading),
                           .running = running};
  };
  const Case cases[] = {
      {"not running", busy("chat", 2, "m", false), CapabilityKind::Asr, false, std::nullopt},
      {"loading", busy("chat", 2, "m"), CapabilityKind::Asr, false,
       "Switching to m… (loading a multi-GB model)"},
      {"own switch shows itself", busy(std::nullopt, std::nullopt, "m"), CapabilityKind::Ocr, true,
       std::nullopt},
      {"own ability", busy("asr", 3), CapabilityKind::Asr, false, std::nullopt},
      {"other tab's ability", busy("asr", std::nullopt), CapabilityKind::Ocr, false,
       "Engine busy with transcription; queued…"},
      {"queue", busy("chat", 2), CapabilityKind::Ocr, false, "Engine busy with chat; queued… · #2 in queue"},
      {"empty queue", busy("chat", 0), CapabilityKind::Ocr, false, "Engine busy with chat; queued…"},
      {"exact names only", busy("ASR", std::nullopt), CapabilityKind::Asr, false,
       "Engine busy with another task; queued…"},
      {"embed reads search", busy("embed", std::nullopt), CapabilityKind::Asr, false,
       "Engine busy with search; queued…"},
      {"nothing in flight", busy(std::nullopt, 4), CapabilityKind::Asr, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop{DesktopPrefs{}};
    desktop.engine.engine_sched = c.sched;
    if (c.own_switch) {
      desktop.engine.pending_switch_capability = c.own;
      desktop.engine.pending_switch_model = "m";
    }
    EXPECT_EQ(engine_sched_notice(desktop, c.own), c.expected);
  }
  Desktop chinese{DesktopPrefs{}};
  chinese.engine.engine_sched = busy("diarize", 1);
  set_ui_language("zh");
  EXPECT_EQ(engine_sched_notice(chinese, CapabilityKind::Asr), "引擎正忙于说话人分离，排队中… · 第 1 个");
}

}  // namespace
}  // namespace ardvex::desktop
