// Signing in and out through the real `ardvex` against the fake cloud: the
// device-code view, the browser opened once (a recording `xdg-open` on
// PATH), the account page signed in and out; and the pure pieces (output
// lines, crash reasons, plan cards, hours).
#include "app/sign_in.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>

#include "app/appearance.hpp"
#include "app/desktop_host.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ardvex/cloud/device_login.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "serve/cli_program.hpp"
#include "serve/device_login.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/ui_text.hpp"
#include "views/account_page.hpp"
#include "views/root_view.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::DevicePollAnswer;

TEST(DesktopDeviceLogin, OutputLinesBecomeEvents) {
  struct Case {
    std::string line;
    std::optional<DeviceLoginEvent> event;
  };
  const Case cases[] = {
      {R"({"stage":"pending","user_code":"AB","verification_uri":"https://v/d"})",
       DeviceLoginPending{"AB", "https://v/d", "https://v/d"}},
      {R"({"stage":"pending","user_code":"AB","verification_uri":"https://v/d","verification_uri_complete":null})",
       DeviceLoginPending{"AB", "https://v/d", ""}},
      {"  {\"stage\":\"done\"} \r", DeviceLoginDone{}},
      {R"({"stage":"error"})", DeviceLoginError{"登录失败"}},
      {R"({"stage":"error","message":"授权被拒绝"})", DeviceLoginError{"授权被拒绝"}},
      {R"({"stage":"DONE"})", std::nullopt},
      {R"({"stage":"done"} trailing)", std::nullopt},
      {R"({"stage":3})", std::nullopt},
      {"", std::nullopt},
      {"[1,2]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_device_login_line(c.line), c.event);
  }
}

TEST(DesktopDeviceLogin, AChildWithoutAVerdictIsReportedFromItsLog) {
  set_ui_language("en");
  const auto crashed = [](const std::string& reason) {
    return translate_ui_key_with_args("login.device.crashed", {{"reason", reason}});
  };
  const std::string long_line(250, 'x');
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "字";
  struct Case {
    std::string log;
    std::string message;
  };
  const Case cases[] = {
      {"", std::string(translate_ui_key("login.device.interrupted"))},
      {"  \n\n", std::string(translate_ui_key("login.device.interrupted"))},
      // The program's own error lines name their cause, in the UI language
      // where the desktop knows the case.
      {"INFO start\nError: 授权超时，请重新登录  \n\n", std::string(translate_ui_key("login.err.timed_out"))},
      {"Error: 连不上云端，请检查网络后重试\n", "Can't reach the cloud — check your network and try again"},
      {"Error: 授权被拒绝", std::string(translate_ui_key("login.err.denied"))},
      {"Error: 云端地址必须是 https\n", "云端地址必须是 https"},
      {"Error:   \n", crashed("Error:")},
      // A crash report stays a crash, whatever its words.
      {"thread 'main' panicked at src/x.rs:1:1:\nError: boom\n", crashed("Error: boom")},
      {long_line, crashed(std::string(200, 'x'))},
      {wide, crashed(wide)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(device_login_failure_from_log(c.log), c.message);
  }
  set_ui_language("zh");
}

TEST(DesktopAccountPage, PlansAboveTheCurrentOneAndHoursAsPrintfWould) {
  const auto ids = [](const std::optional<std::string>& plan) {
    std::vector<std::string_view> out;
    for (const PlanInfo* p : upgrade_plans(plan)) out.push_back(p->id);
    return out;
  };
  using Ids = std::vector<std::string_view>;
  EXPECT_EQ(ids(std::nullopt), (Ids{"pro", "pro_plus"}));
  EXPECT_EQ(ids("free"), (Ids{"pro", "pro_plus"}));
  EXPECT_EQ(ids("PRO"), (Ids{"pro", "pro_plus"}));
  EXPECT_EQ(ids("pro"), (Ids{"pro_plus"}));
  EXPECT_EQ(ids("pro_plus"), Ids{});
  const std::pair<double, const char*> hours[] = {{0, "0.00"},     {1.5, "1.50"},   {3, "3.00"},
                                                  {2.345, "2.35"}, {2.675, "2.67"}, {0.125, "0.12"},
                                                  {0.375, "0.38"}, {-0.5, "-0.50"}};
  for (const auto& [value, text] : hours) EXPECT_EQ(format_compute_hours(value), text) << value;
}

// The account page of a user signed in on the free plan.
Desktop account_page_signed_in_free() {
  Desktop state{DesktopPrefs{}};
  state.page = DesktopPage::of(PageKind::Account);
  state.logged_in = true;
  state.account_status_known = true;
  state.account = AccountInfo{"lin.wei@example.com", "free", 1.0};
  return state;
}

// The account page's hovers: the sign-out border turns 0x5B7BB0 / 0x8FA8D0
// (the soft accent), a plan card's 0x22417E / 0x4569B8 (the strong accent);
// what each look paints is checked with the widgets.
TEST(DesktopAccountPage, SignOutAndPlanCardsHoverInTheirAccents) {
  ardvex::testing::TempHome home;
  MainWindow window(account_page_signed_in_free(), "/nonexistent/ardvex");
  window.show();
  QCoreApplication::processEvents();
  window.frame().flush();
  const std::pair<const char*, HoverLook> looks[] = {{"btn-logout", HoverLook::BorderAccent},
                                                     {"plan-pro", HoverLook::BorderAccentStrong},
                                                     {"plan-pro_plus", HoverLook::BorderAccentStrong}};
  for (const auto& [id, look] : looks) {
    QWidget* w = window.findChild<QWidget*>(QString::fromLatin1(id));
    ASSERT_NE(w, nullptr) << id;
    EXPECT_EQ(w->property("hover").toString().toStdString(), hover_look_name(look)) << id;
  }
  EXPECT_TRUE(testing::wait_for_background_work(window.frame()));
}

// A repeated code replaces the one shown but opens the page only once; a
// stale event (an older sign-in's) changes nothing and ends its task.
TEST(DesktopDeviceLogin, ThePageOpensOncePerSignIn) {
  std::vector<std::string> opened;
  DesktopHost host;
  host.open_url = [&opened](const std::string& url) { opened.push_back(url); };
  UpdateFrame frame{Desktop(DesktopPrefs{}), host};
  frame.update([](Frame& f) {
    f.state().sign_in.login_running = true;
    f.state().sign_in.login_generation = 4;
  });
  const auto apply = [&](std::uint64_t generation, const DeviceLoginEvent& event) {
    return frame.update([&](Frame& f) { return apply_device_login_event(f, generation, event); });
  };
  EXPECT_FALSE(apply(4, DeviceLoginPending{"A-1", "https://v/d", "https://v/d?c=A-1"}));
  EXPECT_FALSE(apply(4, DeviceLoginPending{"B-2", "https://v/d", "https://v/d?c=B-2"}));
  EXPECT_FALSE(apply(4, DeviceLoginPending{"C-3", "", ""}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://v/d?c=A-1"});
  EXPECT_EQ(frame.state().sign_in.login_user_code, "C-3");
  EXPECT_TRUE(apply(3, DeviceLoginError{"old"})) << "a stale event ends its task";
  EXPECT_FALSE(frame.state().sign_in.login_message);
  EXPECT_TRUE(frame.state().sign_in.login_running);
  EXPECT_TRUE(apply(4, DeviceLoginError{"denied"}));
  EXPECT_FALSE(frame.state().sign_in.login_running);
  EXPECT_FALSE(frame.state().sign_in.login_user_code);
  EXPECT_EQ(frame.state().sign_in.login_message, "denied");
}

// The child may go on printing after its verdict: the reader passes every
// line on, and only the first verdict counts. A late "error" after "done"
// neither shows an error nor starts a second account read.
TEST(DesktopDeviceLogin, OnlyTheFirstVerdictOfASignInCounts) {
  ardvex::testing::TempHome home;
  const fs::path output = home.path() / "child-output.txt";
  std::ofstream(output) << "{\"stage\":\"done\"}\n"
                        << "{\"stage\":\"error\",\"message\":\"late\"}\n"
                        << "{\"stage\":\"pending\",\"user_code\":\"X-1\",\"verification_uri\":\"https://v/d\"}\n";
  std::vector<DeviceLoginEvent> events;
  platform::UniqueFd fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  read_device_login_output(std::move(fd), home.path() / "login.log",
                           [&events](DeviceLoginEvent e) { events.push_back(std::move(e)); });
  ASSERT_EQ(events.size(), 3u) << "the reader reads on after a verdict";

  std::vector<std::string> opened;
  DesktopHost host;
  host.open_url = [&opened](const std::string& url) { opened.push_back(url); };
  host.cli_program = "/nonexistent/ardvex";
  UpdateFrame frame{Desktop(DesktopPrefs{}), host};
  frame.update([](Frame& f) {
    f.state().sign_in.login_running = true;
    f.state().sign_in.login_generation = 7;
  });
  std::vector<bool> ended;
  std::vector<Counter> account_reads;
  for (const DeviceLoginEvent& event : events) {
    ended.push_back(frame.update([&](Frame& f) { return apply_device_login_event(f, 7, event); }));
    account_reads.push_back(frame.state().account_generation);
  }
  EXPECT_EQ(ended, (std::vector<bool>{true, true, true}));
  const SignInState& sign_in = frame.state().sign_in;
  EXPECT_FALSE(sign_in.login_running);
  EXPECT_FALSE(sign_in.login_message.has_value()) << *sign_in.login_message;
  EXPECT_FALSE(sign_in.login_user_code.has_value());
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(account_reads[0], account_reads[2]) << "one account read, after the done";
  EXPECT_TRUE(testing::wait_for_background_work(frame));
}

// The plan cards' feature lines, in each language, as the card draws them.
TEST(DesktopAccountPage, PlanCardsPromiseThePlansFeatures) {
  ardvex::testing::TempHome home;
  struct Case {
    const char* lang;
    const char* card;
    std::vector<std::string> features;
  };
  const Case cases[] = {
      {"en", "plan-pro",
       {"Cloud fine-tuning for your own models", "Starter recipes", "Early access to new models"}},
      {"en", "plan-pro_plus",
       {"Cloud fine-tuning · higher usage", "Advanced recipes + priority training queue",
        "Early access to new recipes & plans"}},
      {"zh", "plan-pro", {"云端微调你自己的模型", "入门微调方案", "抢先体验新模型"}},
      {"zh", "plan-pro_plus", {"云端微调 · 更高用量", "进阶方案 + 训练优先排队", "抢先体验新方案与套餐"}},
  };
  MainWindow window(account_page_signed_in_free(), "/nonexistent/ardvex");
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.card);
    window.frame().update([&c](Frame& f) { show_language(f, c.lang); });
    window.frame().flush();
    QWidget* card = window.findChild<QWidget*>(QString::fromLatin1(c.card));
    ASSERT_NE(card, nullptr);
    // Each feature text is the label after its check mark.
    const auto labels = card->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<std::string> features;
    for (qsizetype i = 0; i + 1 < labels.size(); ++i)
      if (labels[i]->text() == QStringLiteral("✓")) features.push_back(labels[i + 1]->text().toStdString());
    EXPECT_EQ(features, c.features);
  }
  EXPECT_TRUE(testing::wait_for_background_work(window.frame()));
  set_ui_language("zh");
}

// The desktop against the fake cloud, with `xdg-open` a script that
// records the address it was given.
class DesktopSignInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    ::setenv("ARDVEX_CLOUD_URL", cloud.base_url().c_str(), 1);
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    testing::write_script(tools.path() / "xdg-open",
                          "printf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
    ::setenv("PATH", (tools.path().string() + ":/usr/bin:/bin").c_str(), 1);
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
    window->show();
    window->frame().update(open_account_page);
  }
  void TearDown() override {
    window.reset();
    ::setenv("PATH", saved_path.c_str(), 1);
    set_ui_language("zh");
  }
  fs::path opened() const { return tools.path() / "opened.txt"; }
  std::vector<std::string> opened_lines() const {
    std::ifstream in(opened());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return window->findChild<T*>(QString::fromLatin1(id));
  }
  bool shown(const char* id) {
    QWidget* w = find(id);
    return w && w->isVisibleTo(window.get());
  }
  // Settles renders while waiting.
  template <class Predicate>
  bool wait_for(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return testing::wait_until(
        [&] {
          window->frame().flush();
          return done();
        },
        limit);
  }
  const Desktop& state() { return window->frame().state(); }

  ardvex::testing::TempHome home;
  ardvex::testing::TempDir tools;
  ardvex::testing::FakeCloud cloud;
  std::string saved_path;
  std::unique_ptr<MainWindow> window;
};

TEST_F(DesktopSignInProcess, DeviceSignInShowsTheCodeOpensThePageOnceAndSignsInThenOut) {
  // The program polls 0.6 s apart, not 3 s, and its code expires as much sooner.
  const ardvex::testing::EnvSetting shorter(cloud::kDeviceLoginTimeScaleEnv, "0.2");
  cloud.set_subscription(R"({"plan":"pro","available":2.675})");
  cloud.script_device_polls({{400, R"({"error":"authorization_pending"})"}}, "alice@x");
  ASSERT_TRUE(wait_for([&] { return shown("btn-login-start"); })) << "signed out, the page offers sign-in";
  EXPECT_FALSE(shown("account-loading"));
  QTest::mouseClick(find<QPushButton>("btn-login-start"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return shown("login-user-code"); }));
  EXPECT_EQ(find<QLabel>("login-user-code")->text(), "WXYZ-1234");
  EXPECT_TRUE(shown("login-verify-uri"));
  ASSERT_TRUE(wait_for([&] { return state().logged_in && state().account; }));
  ASSERT_TRUE(wait_for([&] { return shown("btn-logout"); }));
  EXPECT_FALSE(shown("login-user-code"));
  EXPECT_FALSE(state().sign_in.login_running);
  EXPECT_FALSE(state().sign_in.login_child.occupied());
  EXPECT_EQ(state().account->email, "alice@x");
  EXPECT_EQ(find<QLabel>("account-display-name")->text(), "alice");
  EXPECT_EQ(find<QLabel>("account-avatar-letter")->text(), "A");
  EXPECT_EQ(find<QLabel>("account-plan-badge")->text(), "Pro");
  EXPECT_EQ(find<QLabel>("account-compute")->text(), "2.67 hours");
  EXPECT_TRUE(shown("plan-pro_plus"));
  EXPECT_FALSE(shown("plan-pro"));
  EXPECT_TRUE(shown("btn-renew"));
  ASSERT_TRUE(testing::wait_until([&] { return !opened_lines().empty(); }));
  EXPECT_EQ(opened_lines(), std::vector<std::string>{cloud.base_url() + "/device?user_code=WXYZ-1234"})
      << "the page opens once";
  // A line the child would print after its verdict is no news.
  window->frame().update([](Frame& f) {
    apply_device_login_event(f, f.state().sign_in.login_generation, DeviceLoginError{"late"});
  });
  window->frame().flush();
  EXPECT_TRUE(state().logged_in);
  EXPECT_FALSE(state().sign_in.login_message.has_value());
  EXPECT_TRUE(shown("btn-logout"));

  QTest::mouseClick(find<QPushButton>("btn-logout"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return shown("btn-login-start"); })) << "signed out, back to the sign-in view";
  EXPECT_FALSE(state().logged_in);
  const auto status = run_cli_capture_json(testing::built_cli_program(), {"--json", "auth", "status"});
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("\"logged_in\":false"), std::string::npos) << *status;
}

TEST_F(DesktopSignInProcess, DenialAndExpiryShowTheirErrors) {
  // The program polls 0.6 s apart, not 3 s, and its code expires as much sooner.
  const ardvex::testing::EnvSetting shorter(cloud::kDeviceLoginTimeScaleEnv, "0.2");
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {[&] {
         cloud.script_device_polls({{403, R"({"error":"access_denied"})"}}, "bob@x");
       },
       "The sign-in was refused"},
      {[&] {
         cloud.set_device_code_body(
             R"({"device_code":"d","user_code":"EXP-1","verification_uri":"https://v.example","expires_in":1,"interval":1})");
       },
       "The sign-in timed out — please sign in again"},
  };
  ASSERT_TRUE(wait_for([&] { return shown("btn-login-start"); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    c.arrange();
    QTest::mouseClick(find<QPushButton>("btn-login-start"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return state().sign_in.login_message.has_value(); }));
    ASSERT_TRUE(wait_for([&] { return shown("login-err-dismiss"); }));
    EXPECT_EQ(*state().sign_in.login_message, c.message);
    EXPECT_FALSE(state().logged_in);
    EXPECT_TRUE(shown("btn-login-start")) << "a new sign-in can start";
    QTest::mouseClick(find<QPushButton>("login-err-dismiss"), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !shown("login-err-dismiss"); }));
  }
}

// The cloud out of reach: the program says so on its error line before any
// code, and the sign-in error names the cause in the UI language.
TEST_F(DesktopSignInProcess, AnUnreachableCloudIsNamedAsTheCause) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  const ardvex::testing::EnvSetting unreachable("ARDVEX_CLOUD_URL", closed.c_str());
  ASSERT_TRUE(wait_for([&] { return shown("btn-login-start"); }));
  QTest::mouseClick(find<QPushButton>("btn-login-start"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return shown("login-err-dismiss"); }));
  EXPECT_EQ(*state().sign_in.login_message, "Can't reach the cloud — check your network and try again");
  EXPECT_FALSE(state().sign_in.login_running);
  EXPECT_TRUE(shown("btn-login-start")) << "a new sign-in can start";
}

// A cancel raises the generation: the old child's last words change nothing.
TEST_F(DesktopSignInProcess, ACancelledSignInStaysCancelled) {
  ASSERT_TRUE(wait_for([&] { return shown("btn-login-start"); }));
  cloud.script_device_polls(
      {{400, R"({"error":"authorization_pending"})"}, {400, R"({"error":"authorization_pending"})"}},
      "carol@x");
  QTest::mouseClick(find<QPushButton>("btn-login-start"), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return shown("btn-login-cancel"); }));
  QTest::mouseClick(find<QPushButton>("btn-login-cancel"), Qt::LeftButton);
  window->frame().flush();
  EXPECT_FALSE(state().sign_in.login_running);
  EXPECT_FALSE(state().sign_in.login_child.occupied());
  // Whatever the killed child's reader still sends is stale.
  QTest::qWait(1500);
  window->frame().flush();
  EXPECT_FALSE(state().sign_in.login_message.has_value());
  EXPECT_FALSE(state().logged_in);
  EXPECT_TRUE(shown("btn-login-start"));
}

}  // namespace
}  // namespace ardvex::desktop
