// The frontier-download self-check: its rules over the engine's replies, the
// dialog driven by its controls, and a drive registration against the real
// `ardvex`.
#include "app/download_self_check_ops.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/desktop.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::vector<VolumeRootView> volumes_from(const char* reply) {
  return read_volume_list(nlohmann::json::parse(reply));
}

FrontierChecks checks_from(const char* reply) {
  auto verdict = read_download_check(nlohmann::json::parse(reply));
  EXPECT_TRUE(std::holds_alternative<FrontierChecks>(verdict)) << reply;
  return std::get<FrontierChecks>(verdict);
}

TEST(DesktopSelfCheck, TheOnlineDefaultDriveIsPreselected) {
  struct Case {
    const char* reply;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {R"({"defaultFrontier":"A","roots":[{"id":"A","role":"frontier","status":"unavailable"},
          {"id":"B","role":"frontier","status":"online"},{"id":"C","role":"frontier","status":"online"}]})",
       "B"},
      {R"({"defaultFrontier":"C","roots":[{"id":"A","role":"frontier","status":"unavailable"},
          {"id":"B","role":"frontier","status":"online"},{"id":"C","role":"frontier","status":"online"}]})",
       "C"},
      {R"({"roots":[{"id":"A","role":"frontier","status":"read_only"},{"id":"G","role":"general","status":"online"}]})",
       std::nullopt},
      {R"({"roots":[]})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(default_frontier_volume(volumes_from(c.reply)), c.chosen) << c.reply;
}

TEST(DesktopSelfCheck, BlockedReasonsFollowTheChecksAndTheTicks) {
  struct Case {
    const char* checks;
    bool volume_ok;
    bool risk;
    bool slow_ack;
    std::vector<std::string_view> reasons;
    bool can_download;
  };
  const char* all_good = R"({"frontier":true,"checks":[{"id":"memory","ok":true},{"id":"volume_space","ok":true}]})";
  const char* slow =
      R"({"frontier":true,"checks":[{"id":"memory","ok":true},{"id":"volume_space","ok":true},{"id":"download_eligible","ok":false,"advisory":true}]})";
  const char* slow_pending =
      R"({"frontier":true,"checks":[{"id":"memory","ok":true},{"id":"volume_space","ok":true},{"id":"download_eligible","ok":false,"pending":true,"advisory":true}]})";
  const char* no_memory_item = R"({"frontier":true,"checks":[{"id":"volume_space","ok":true}]})";
  const std::vector<Case> cases = {
      // The command's own verdict decides the button; the missing item only adds its reason.
      {no_memory_item, true, true, false, {"models.selfcheck.blocked_memory"}, true},
      {all_good, false, true, false, {"models.selfcheck.need_volume"}, false},
      {all_good, true, false, false, {"models.selfcheck.need_ack"}, false},
      {all_good, true, true, false, {}, true},
      {slow, true, false, false, {"models.selfcheck.need_ack", "models.selfcheck.blocked_slow_speed"}, false},
      {slow, true, true, true, {}, true},
      {slow_pending, true, true, false, {}, true},
  };
  for (const Case& c : cases) {
    DownloadSelfCheck check;
    FrontierChecks verdict = checks_from(c.checks);
    check.items = verdict.items;
    check.all_required_ok = verdict.ready;
    check.volume_checks_ok = c.volume_ok;
    check.risk_acknowledged = c.risk;
    check.slow_speed_acknowledged = c.slow_ack;
    EXPECT_EQ(selfcheck_blocked_reasons(check), c.reasons) << c.checks;
    EXPECT_EQ(selfcheck_can_download(check), c.can_download) << c.checks;
    check.speed_probe_running = true;
    EXPECT_FALSE(selfcheck_can_download(check)) << "never while a probe runs";
  }
  EXPECT_FALSE(volume_checks_all_ok(checks_from(R"({"frontier":true,"checks":[{"id":"memory","ok":true}]})").items));
  EXPECT_FALSE(volume_checks_all_ok(
      checks_from(R"({"frontier":true,"checks":[{"id":"volume_fs","ok":true},{"id":"volume_space","ok":true,"pending":true}]})")
          .items));
  EXPECT_FALSE(checks_from(R"({"frontier":true,"checks":[{"id":"risk_ack","ok":true},{"id":"x","ok":true,"advisory":true}]})")
                   .ready);
}

TEST(DesktopSelfCheck, ARegisteredDriveMissingFromTheListEndsTheCheckWithAnError) {
  set_ui_language("en");
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    DownloadSelfCheck check;
    check.model_id = "big:xl";
    check.volume_checks_ok = true;
    f.state().library.download_check = check;
    f.state().library.download_check->check_running = true;  // as the registration left it
    VolumeRootView registered{"new-drive", "New", "online", "/media/new", false};
    apply_volume_registration(f, "big:xl", true, registered, volumes_from(R"({"roots":[{"id":"other","role":"frontier","status":"online"}]})"));
  });
  const DownloadSelfCheck& check = *frame.state().library.download_check;
  EXPECT_FALSE(check.check_running) << "the check does not run for good";
  EXPECT_EQ(check.notice, std::string(translate_ui_key("models.selfcheck.vol_missing")));
  EXPECT_TRUE(check.volume_checks_ok) << "back to what it was before";
}

class DesktopSelfCheckDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    window_ = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
    window_->show();
  }
  template <class T = QWidget>
  T* find(const char* id) {
    window_->frame().flush();
    return window_->findChild<T*>(QString::fromLatin1(id));
  }
  void open_check(const char* volumes, const char* checks) {
    window_->frame().update([&](Frame& f) {
      DownloadSelfCheck check;
      check.model_id = "big:xl";
      FrontierChecks verdict = checks_from(checks);
      check.items = verdict.items;
      check.all_required_ok = verdict.ready;
      check.volume_checks_ok = volume_checks_all_ok(check.items);
      check.volumes = volumes_from(volumes);
      check.chosen_volume_id = default_frontier_volume(check.volumes);
      check.experimental = true;
      f.state().library.download_check = check;
      f.rerender();
    });
  }

  ardvex::testing::TempHome home_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(DesktopSelfCheckDialog, DownloadStaysOffUntilTheRiskIsAcknowledged) {
  open_check(R"({"defaultFrontier":"C","roots":[{"id":"B","label":"Backup","role":"frontier","status":"online","mountPoint":"/media/b"},
      {"id":"C","label":"Fast","role":"frontier","status":"online","mountPoint":"/media/c"}]})",
             R"({"frontier":true,"checks":[{"id":"memory","ok":true},{"id":"volume_space","ok":true,"message":"400 GB free"},
      {"id":"runtime_profile","ok":true},{"id":"download_eligible","ok":true,"pending":true}]})");
  ASSERT_NE(find("selfcheck-card"), nullptr);
  EXPECT_EQ(window_->frame().state().library.download_check->chosen_volume_id, "C");
  QWidget* chosen = find("vol-C");
  ASSERT_NE(chosen, nullptr);
  EXPECT_NE(chosen->findChild<QLabel*>()->text(), QString()) << "the chosen drive carries its mark";
  auto* download = find<QPushButton>("selfcheck-download");
  ASSERT_NE(download, nullptr);
  EXPECT_TRUE(download->isHidden());
  QTest::mouseClick(find<QPushButton>("selfcheck-risk-ack"), Qt::LeftButton);
  EXPECT_TRUE(window_->frame().state().library.download_check->risk_acknowledged);
  EXPECT_FALSE(find<QPushButton>("selfcheck-download")->isHidden());
  // Cancel closes the dialog without starting anything.
  QTest::mouseClick(find<QPushButton>("selfcheck-cancel"), Qt::LeftButton);
  EXPECT_FALSE(window_->frame().state().library.download_check.has_value());
  EXPECT_FALSE(window_->frame().state().library.downloading_model_id.has_value());
}

TEST_F(DesktopSelfCheckDialog, AddingADriveShowsTheEngineRefusal) {
  ardvex::testing::TempDir folder;
  window_->frame().host().open_dialog = [&](const DialogRequest& request, std::function<void(DialogChoice)> done) {
    EXPECT_EQ(request.kind, DialogRequest::Kind::OpenFolder);
    done({folder.path()});
  };
  open_check(R"({"roots":[]})", R"({"frontier":true,"checks":[{"id":"memory","ok":true}]})");
  QTest::mouseClick(find<QPushButton>("selfcheck-pick-volume"), Qt::LeftButton);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto& check = window_->frame().state().library.download_check;
        return check && check->notice.has_value() && !check->check_running;
      },
      std::chrono::seconds(30)));
  const DownloadSelfCheck& check = *window_->frame().state().library.download_check;
  EXPECT_FALSE(check.notice->empty());
  EXPECT_TRUE(check.volumes.empty());
  EXPECT_FALSE(check.volume_checks_ok);
  EXPECT_TRUE(find<QPushButton>("selfcheck-download")->isHidden());
}

}  // namespace
}  // namespace ardvex::desktop
