#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <fstream>

#include "app/copy_feedback.hpp"
#include "app/self_update.hpp"
#include "app/desktop.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "support.hpp"
#include "ui/icons.hpp"
#include "ui/ui_text.hpp"
#include "views/title_bar.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopState, StartsFromThePreferences) {
  DesktopPrefs prefs;
  prefs.theme = "dark";
  prefs.lang = "en";
  prefs.idle_sleep = false;
  prefs.model_overrides = {{"chat", "m"}};
  const Desktop desktop(prefs, 8123, TextPair{"my-pc", "Ryzen · 32 GB"});
  EXPECT_EQ(desktop.page, DesktopPage::of(PageKind::Engine));
  EXPECT_EQ(desktop.settings.theme, "dark");
  EXPECT_EQ(desktop.settings.lang, "en");
  EXPECT_FALSE(desktop.settings.idle_sleep);
  EXPECT_TRUE(desktop.settings.auto_update);
  EXPECT_FALSE(desktop.settings.autostart);
  EXPECT_EQ(desktop.settings.model_overrides.at("chat"), "m");
  EXPECT_EQ(desktop.settings.app_version, "0.4.9");
  EXPECT_EQ(desktop.settings.device_name, "my-pc");
  EXPECT_EQ(desktop.engine.engine_port, 8123);
  EXPECT_EQ(desktop.settings_page.port_input, "8123");

  const Desktop plain(DesktopPrefs{});
  EXPECT_EQ(plain.settings.theme, "light");
  EXPECT_EQ(plain.settings.lang, "zh");
  EXPECT_TRUE(plain.settings.device_name.empty()) << "no device texts: the rest is unaffected";
  EXPECT_EQ(plain.engine.engine_port, 11520);
  EXPECT_EQ(plain.engine.capability_total, 6u);
  EXPECT_EQ(plain.library.discover_sort, "size");
  EXPECT_EQ(plain.workspace.translate_foreign_lang, "en");
  EXPECT_FALSE(plain.library.download_child.occupied());
  EXPECT_FALSE(plain.imports.import_child.occupied());
}

TEST(DesktopState, GenerationsWrapAndCompareOnlyForEquality) {
  Desktop desktop(DesktopPrefs{});
  desktop.copied_feedback_generation = UINT64_MAX;
  ++desktop.copied_feedback_generation;
  EXPECT_EQ(desktop.copied_feedback_generation, 0u);
}

TEST(DesktopStateProcess, ChildSlotEndsAndReapsItsProcess) {
  platform::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  ChildSlot slot;
  const ChildSlot copy = slot;
  EXPECT_TRUE(copy.shares_cell_with(slot));
  slot.put(std::move(*child));
  EXPECT_TRUE(copy.occupied()) << "copies share the one cell";
  ChildSlot(copy).end();
  EXPECT_FALSE(slot.occupied());
  EXPECT_EQ(::kill(pid, 0), -1) << "the pid is reaped, not left a zombie";
  slot.end();  // an empty slot: nothing happens
}

struct ManualTimers {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
};

std::unique_ptr<UpdateFrame> frame_with(ManualTimers& timers, std::vector<QString>& clipboard) {
  DesktopHost host;
  host.start_timer = [&timers](std::chrono::milliseconds delay, std::function<void()> fire) {
    timers.pending.emplace_back(delay, std::move(fire));
  };
  host.set_clipboard_text = [&clipboard](const QString& text) { clipboard.push_back(text); };
  return std::make_unique<UpdateFrame>(Desktop(DesktopPrefs{}), std::move(host));
}

TEST(DesktopState, CopiedMarkLastsUntilTheLatestCopysTimer) {
  ManualTimers timers;
  std::vector<QString> clipboard;
  auto frame = frame_with(timers, clipboard);
  const auto mark = [&] { return frame->state().copied_feedback_id.value_or(""); };

  frame->update([](Frame& f) { show_transient_notice(f, "ep-openai", ""); });
  EXPECT_TRUE(clipboard.empty());
  EXPECT_TRUE(timers.pending.empty()) << "an empty text starts no timer";
  EXPECT_EQ(frame->state().copied_feedback_generation, 0u);

  frame->update([](Frame& f) { show_transient_notice(f, "ep-openai", "http://127.0.0.1:11520/v1"); });
  frame->update([](Frame& f) { show_transient_notice(f, "ep-apikey", "sk-1"); });
  ASSERT_EQ(timers.pending.size(), 2u);
  EXPECT_EQ(timers.pending[0].first, std::chrono::milliseconds(1400));
  EXPECT_EQ(clipboard, (std::vector<QString>{"http://127.0.0.1:11520/v1", "sk-1"}));
  EXPECT_EQ(mark(), "ep-apikey");
  EXPECT_TRUE(shows_copied_mark(frame->state(), "ep-apikey"));
  EXPECT_FALSE(shows_copied_mark(frame->state(), "ep-openai"));

  const auto fire = [&](size_t i) {
    timers.pending[i].second();
    QCoreApplication::processEvents();
    frame->flush();
  };
  fire(0);  // the first copy's 1.4 s are over
  EXPECT_EQ(mark(), "ep-apikey") << "an older copy's timer leaves the newer mark";
  fire(1);
  EXPECT_EQ(mark(), "");

  // The same control copied twice: only the second timer clears it.
  frame->update([](Frame& f) { show_transient_notice(f, "ctx-copy", "a"); });
  frame->update([](Frame& f) { show_transient_notice(f, "ctx-copy", "b"); });
  fire(2);
  EXPECT_EQ(mark(), "ctx-copy");
  fire(3);
  EXPECT_EQ(mark(), "");
}

TEST(DesktopState, ContextMenuCopyWaitsForTheCurrentEvent) {
  ManualTimers timers;
  std::vector<QString> clipboard;
  auto frame = frame_with(timers, clipboard);
  copy_text_action(frame.get(), "");
  copy_text_action(frame.get(), "picked text");
  EXPECT_TRUE(clipboard.empty()) << "deferred until the current event is handled";
  QCoreApplication::processEvents();
  EXPECT_EQ(clipboard, (std::vector<QString>{"picked text"}));
  EXPECT_EQ(frame->state().copied_feedback_id, "ctx-copy");
  copy_text_action(frame.get(), "late");
  frame.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(clipboard.size(), 1u) << "nothing when the window is gone";
}

TEST(DesktopState, TimerAfterTheWindowClosedDoesNothing) {
  ManualTimers timers;
  std::vector<QString> clipboard;
  auto frame = frame_with(timers, clipboard);
  frame->update([](Frame& f) { show_transient_notice(f, "bench-copy", "x"); });
  frame.reset();
  timers.pending[0].second();
  QCoreApplication::processEvents();
}

TEST(DesktopState, PageSwitchesPrepareTheirPages) {
  struct Case {
    const char* name;
    DesktopPage page;
    std::optional<std::string> job_status;
    bool downloading;
    FinetuneStep step;
  };
  const std::vector<Case> cases = {
      {"no job keeps the step", DesktopPage::of(PageKind::Finetune), std::nullopt, false, FinetuneStep::PickRecipe},
      {"training", DesktopPage::of(PageKind::Finetune), "training", false, FinetuneStep::Training},
      {"queued", DesktopPage::of(PageKind::Finetune), "queued", false, FinetuneStep::Training},
      {"done", DesktopPage::of(PageKind::Finetune), "done", false, FinetuneStep::Done},
      {"downloading whatever the job says", DesktopPage::of(PageKind::Finetune), "training", true,
       FinetuneStep::Done},
      {"another page leaves it", DesktopPage::of(PageKind::Settings), "done", false, FinetuneStep::PickRecipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
    frame.update([&](Frame& f) {
      f.state().finetune.ft_step = FinetuneStep::PickRecipe;
      if (c.job_status) f.state().finetune.ft_job = FinetuneJobStatusView{"job-1", *c.job_status, {}, {}};
      if (c.downloading) f.state().finetune.ft_downloading_id = "job-1";
      refresh_page_data(f, c.page);
    });
    EXPECT_EQ(frame.state().page, c.page);
    EXPECT_EQ(frame.state().finetune.ft_step, c.step);
  }

  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) { refresh_page_data(f, DesktopPage::capability(CapabilityTab::Translate)); });
  EXPECT_FALSE(frame.state().workspace.conversation_scroll_to_end);
  frame.update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
  EXPECT_EQ(frame.state().page, DesktopPage::capability(CapabilityTab::Chat));
  EXPECT_FALSE(frame.state().workspace.conversation_scroll_to_end) << "the tab bar starts no refresh";
  frame.update([](Frame& f) { refresh_page_data(f, DesktopPage::capability(CapabilityTab::Code)); });
  EXPECT_TRUE(frame.state().workspace.conversation_scroll_to_end);
}

}  // namespace
}  // namespace ardvex::desktop

namespace ardvex::desktop {
namespace {

TEST(DesktopTitleBar, ShowsTheEngineAndTheStagedUpdate) {
  set_ui_language("en");
  UpdateFrame frame(Desktop(DesktopPrefs{}, 11520), DesktopHost{});
  TitleBar bar(frame);
  bar.render(frame.state());
  auto* status = bar.findChild<QLabel*>("engine-status-text");
  auto* pill = bar.findChild<QWidget*>("update-pill");
  ASSERT_TRUE(status && pill);
  EXPECT_EQ(status->text(), "Engine off") << "no port and no separator while stopped";
  EXPECT_TRUE(pill->isHidden());

  const auto installer = std::filesystem::temp_directory_path() / "lumeri-title-bar-test.run";
  std::ofstream(installer) << "x";
  frame.update([&](Frame& f) {
    f.state().engine.engine_reachable = true;
    f.state().sign_in.update_staged_version = "0.5.0";
    f.state().sign_in.update_staged_installer = VerifiedInstaller{installer, ""};
  });
  bar.render(frame.state());
  EXPECT_EQ(status->text(), "Running · 11520");
  EXPECT_FALSE(pill->isHidden());

  QTest::mouseClick(bar.findChild<QPushButton*>("update-restart-dismiss"), Qt::LeftButton);
  EXPECT_FALSE(frame.state().sign_in.update_staged_version);
  EXPECT_FALSE(frame.state().sign_in.update_staged_installer);
  EXPECT_TRUE(std::filesystem::exists(installer)) << "dismissing touches nothing on disk";
  bar.render(frame.state());
  EXPECT_TRUE(pill->isHidden());

  // Restarting without a staged installer, or with one that has gone.
  frame.update([](Frame& f) { apply_staged_update(f); });
  EXPECT_EQ(frame.state().sign_in.update_message, translate_ui_key("update.err.not_bundled"));
  std::filesystem::remove(installer);
  frame.update([&](Frame& f) {
    f.state().sign_in.update_staged_version = "0.5.0";
    f.state().sign_in.update_staged_installer = VerifiedInstaller{installer, ""};
    apply_staged_update(f);
  });
  EXPECT_EQ(frame.state().sign_in.update_message, translate_ui_key("update.err.installer_gone"));
  EXPECT_FALSE(frame.state().sign_in.update_staged_version);
  set_ui_language("zh");
}

TEST(DesktopState, ClicksBesidePopupsCloseOnlyTheirOwn) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    f.state().library.open_menu_key = "more-chat-3-m";
    f.state().library.remove_confirm_model_id = "m";
    f.state().workspace.history_panel_open = true;
    f.state().workspace.translate_lang_picker_open = true;
    dismiss_capability_popups(f);
  });
  EXPECT_FALSE(frame.state().workspace.history_panel_open);
  EXPECT_FALSE(frame.state().workspace.translate_lang_picker_open);
  EXPECT_TRUE(frame.state().library.open_menu_key) << "the models popups wait for their own click";
  frame.update(dismiss_model_popups);
  EXPECT_FALSE(frame.state().library.open_menu_key);
  EXPECT_FALSE(frame.state().library.remove_confirm_model_id) << "closing drops the removal confirmation";
}

TEST(DesktopTitleBar, BrandImageIsMadeOnce) {
  const QImage first = brand_logo_image();
  const QImage second = brand_logo_image();
  EXPECT_EQ(first.size(), QSize(256, 256));
  EXPECT_EQ(first.constBits(), second.constBits()) << "one shared image, not a copy per call";
}

}  // namespace
}  // namespace ardvex::desktop
