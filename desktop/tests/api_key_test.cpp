// The connect page's key: how it shows, what Copy takes, the refusal to
// restore the public default key while the engine listens on the network,
// and a real change that the restarted engine enforces.
#include "app/api_key.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/desktop_host.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "engine_server.hpp"
#include "main/main_window.hpp"
#include "serve/cli_runners.hpp"
#include "serve/engine_health.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopApiKey, AnOwnKeyIsMaskedByItsLength) {
  struct Case {
    std::string key;
    std::string masked;
  };
  const Case cases[] = {
      {"abcdefghi", "abcd••••••••fghi"},
      {"ardx-0123456789abcdef0123456789abcdef", "ardx••••••••cdef"},
      {"abcdefgh", "••••••••"},
      {"abcde", "•••••"},
      {"abc", "••••"},
      {"密钥密钥密钥密钥密", "密钥密钥••••••••钥密钥密"},
  };
  for (const Case& c : cases) EXPECT_EQ(masked_api_key(c.key), c.masked) << c.key;
}

TEST(DesktopApiKey, EndpointsNameTheLoopbackAddress) {
  EXPECT_EQ(openai_endpoint(11520), "http://127.0.0.1:11520/v1");
  EXPECT_EQ(anthropic_endpoint(11520), "http://127.0.0.1:11520");
}

TEST(DesktopApiKey, TheKeyRowShowsAndCopiesTheKeyInEffect) {
  QString clipboard;
  DesktopHost host;
  host.set_clipboard_text = [&](const QString& text) { clipboard = text; };
  UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
  EXPECT_EQ(shown_api_key(frame.state()), fallback_api_key()) << "the default key shows whole";
  frame.update([](Frame& f) { f.state().settings_page.api_key_display = "ardx-0123456789abcdef0123456789abcdef"; });
  EXPECT_EQ(shown_api_key(frame.state()), "ardx••••••••cdef");
  frame.update(copy_api_key);
  EXPECT_EQ(clipboard, QStringLiteral("ardx-0123456789abcdef0123456789abcdef")) << "Copy takes the whole key";
  frame.update(toggle_api_key_reveal);
  EXPECT_EQ(shown_api_key(frame.state()), "ardx-0123456789abcdef0123456789abcdef");
}

TEST(DesktopApiKey, RestoringTheDefaultIsRefusedWhileTheEngineListensOnTheNetwork) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  Config config = default_config();
  config.expose_lan = true;
  config.api_key = "my-own-private-key";
  ASSERT_TRUE(save_config(config));
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    f.state().settings_page.api_key_display = "my-own-private-key";
    f.state().settings_page.api_key_revealed = true;
    spawn_api_key_change(f, "none");
    spawn_api_key_change(f, "generate");  // ignored: one change at a time
  });
  EXPECT_TRUE(frame.state().settings_page.api_key_saving);
  EXPECT_FALSE(frame.state().settings_page.api_key_revealed) << "a change masks the key again";
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().settings_page.api_key_saving; }));
  EXPECT_EQ(frame.state().settings_page.api_key_error, translate_ui_key("connect.apikey.lan_refused"));
  EXPECT_EQ(frame.state().settings_page.api_key_display, "my-own-private-key");
  ASSERT_TRUE(testing::wait_for_background_work(frame));
  EXPECT_EQ(load_config()->api_key, "my-own-private-key") << "nothing was written";
  set_ui_language("zh");
}

long models_status(std::uint16_t port, const std::string& key) {
  http::Session session(http::AgentSettings{});
  const auto reply = session.exchange(
      http::Request{.url = engine_url(port, "/v1/models"), .headers = {{"Authorization", "Bearer " + key}}}, 1 << 20);
  return reply ? reply->head.status : -1;
}

TEST(DesktopConnectProcess, GenerateGivesAMaskedKeyTheRestartedEngineEnforcesAndRestoreUndoesIt) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  testing::EngineServer server(home);
  const auto port = server.wait_for_port();
  ASSERT_TRUE(port.has_value());
  const std::string old_key(fallback_api_key());
  ASSERT_EQ(models_status(*port, old_key), 200);

  MainWindow window(Desktop(DesktopPrefs{}, *port), testing::built_cli_program());
  QString clipboard;
  window.frame().host().set_clipboard_text = [&](const QString& text) { clipboard = text; };
  window.frame().update([](Frame& f) {
    f.state().page = DesktopPage::of(PageKind::Integrations);
    f.rerender();
  });
  window.show();
  const auto settle = [&] {
    QCoreApplication::processEvents();
    window.frame().flush();
    QCoreApplication::processEvents();
  };
  settle();
  const auto find = [&](const char* id) { return window.findChild<QWidget*>(QString::fromLatin1(id)); };
  ASSERT_NE(find("ak-generate"), nullptr);
  EXPECT_TRUE(find("ak-generate")->isVisible());
  EXPECT_FALSE(find("ak-reveal")->isVisible()) << "the default key has nothing to hide";
  EXPECT_EQ(static_cast<EllipsisLabel*>(find("ep-openai-url"))->full_text(),
            QString::fromStdString(openai_endpoint(*port)));

  QTest::mouseClick(static_cast<QPushButton*>(find("ak-generate")), Qt::LeftButton);
  settle();
  EXPECT_FALSE(find("ak-generate")->isVisible()) << "Working… while the change runs";
  ASSERT_TRUE(testing::wait_until([&] { return !window.frame().state().settings_page.api_key_saving; },
                                  std::chrono::seconds(90)));
  settle();
  const auto& page = window.frame().state().settings_page;
  EXPECT_FALSE(page.api_key_error.has_value()) << *page.api_key_error;
  ASSERT_TRUE(page.api_key_display.has_value());
  const std::string new_key = *page.api_key_display;
  EXPECT_TRUE(new_key.starts_with("ardx-")) << new_key;
  EXPECT_EQ(static_cast<EllipsisLabel*>(find("ak-key"))->full_text(),
            QString::fromStdString(masked_api_key(new_key)));
  EXPECT_TRUE(find("ak-restore")->isVisible());
  QTest::mouseClick(static_cast<QPushButton*>(find("ep-apikey")), Qt::LeftButton);
  EXPECT_EQ(clipboard.toStdString(), new_key);

  EXPECT_EQ(models_status(*port, new_key), 200);
  EXPECT_EQ(models_status(*port, old_key), 401);

  QTest::mouseClick(static_cast<QPushButton*>(find("ak-restore")), Qt::LeftButton);
  ASSERT_TRUE(testing::wait_until([&] { return !window.frame().state().settings_page.api_key_saving; },
                                  std::chrono::seconds(90)));
  settle();
  EXPECT_FALSE(page.api_key_display.has_value());
  EXPECT_TRUE(find("ak-generate")->isVisible());
  // Right after a restart the old server may still hold the port, and the
  // engine's restart then fails; the page says so and the user starts the
  // engine again, as the notice asks.
  if (page.api_key_error) {
    EXPECT_EQ(*page.api_key_error, translate_ui_key("connect.apikey.restart_failed"));
    QTest::mouseClick(static_cast<QPushButton*>(find("apikey-msg-dismiss")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(page.api_key_error.has_value());
    for (int attempt = 0; attempt < 5 && models_status(*port, old_key) == -1; ++attempt) {
      ASSERT_TRUE(start_serve_process(*port));
      testing::wait_until([&] { return models_status(*port, old_key) != -1; }, std::chrono::seconds(10));
    }
  }
  EXPECT_TRUE(testing::wait_until([&] { return models_status(*port, old_key) == 200; }, std::chrono::seconds(60)));

  // The restarted engine is not our child: stop it through the program.
  server.stop();
  ASSERT_TRUE(run_cli_collect({"serve", "stop"}).has_value());
  EXPECT_TRUE(testing::wait_until([&] { return models_status(*port, old_key) == -1; }, std::chrono::seconds(30)));
  set_ui_language("zh");
}

}  // namespace
}  // namespace ardvex::desktop
