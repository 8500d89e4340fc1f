#include "sidebar/account_footer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include "app/account_status.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopAccountStatus, ReportsReadKeyByKey) {
  struct Case {
    const char* json;
    bool logged_in;
    std::optional<AccountInfo> account;
    bool report = true;
  };
  const Case cases[] = {
      {R"({"logged_in": false, "email": "a@b.c"})", false, std::nullopt},
      {R"({"logged_in": "true"})", false, std::nullopt},
      {"not json", false, std::nullopt, false},
      {"[]", false, std::nullopt, false},
      {R"({"logged_in": true})", true, AccountInfo{}},
      {R"({"logged_in": true, "email": "ab@x.io", "plan": "pro", "available": 12})", true,
       AccountInfo{"ab@x.io", "pro", 12.0}},
      {R"({"logged_in": true, "email": 5, "plan": 7, "available": "3"})", true, AccountInfo{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto s = parse_account_status(c.json);
    ASSERT_EQ(s.has_value(), c.report) << "text that is no report is not \"signed out\"";
    if (!s) continue;
    EXPECT_EQ(s->logged_in, c.logged_in);
    EXPECT_EQ(s->account, c.account);
  }
}

TEST(DesktopAccountFooter, ShowsInitialNameAndSummary) {
  struct Case {
    const char* name;
    std::optional<AccountInfo> account;
    bool english;
    const char* initial;
    const char* shown_name;
    const char* summary;
  };
  const Case cases[] = {
      {"signed out", std::nullopt, false, "·", "点此登录", "同步订阅与算力"},
      {"signed out, English", std::nullopt, true, "·", "Sign in", "Sync subscription & compute"},
      {"plan and hours", AccountInfo{"ab@x.io", "pro_plus", 12.5}, true, "A", "ab",
       "Pro+ · 12.50h left this month"},
      {"plan and hours, Chinese", AccountInfo{"ab@x.io", "free", 3.0}, false, "A", "ab",
       "Free · 本月剩 3.00 小时"},
      {"unknown plan shown as is", AccountInfo{"z@x.io", "team", 1.0}, true, "Z", "z",
       "team · 1.00h left this month"},
      {"no at sign", AccountInfo{"local-user", "pro", 1.0}, true, "L", "local-user",
       "Pro · 1.00h left this month"},
      {"sharp s", AccountInfo{"ßig@x.io", "pro", 1.0}, true, "SS", "ßig", "Pro · 1.00h left this month"},
      {"empty e-mail", AccountInfo{"", "pro", 1.0}, true, "·", "", "Pro · 1.00h left this month"},
      {"missing hours", AccountInfo{"ab@x.io", "pro", std::nullopt}, true, "A", "ab",
       "Account info unavailable (offline or session expired)"},
      {"missing plan", AccountInfo{"ab@x.io", std::nullopt, 2.0}, false, "A", "ab",
       "云端信息暂不可用（离线或登录已过期）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_ui_language(c.english ? "en" : "zh");
    const AccountFooterView view = build_account_footer_view(c.account);
    EXPECT_EQ(view.initial.toStdString(), c.initial);
    EXPECT_EQ(view.name.toStdString(), c.shown_name);
    EXPECT_EQ(view.summary.toStdString(), c.summary);
  }
  set_ui_language("zh");
}

// A name wider than the footer wraps and is never cut, and the summary
// below it stays whole: a long name never takes the summary's room.
TEST(DesktopAccountFooter, LongNamesWrapWholeAndKeepTheSummaryWhole) {
  const char* emails[] = {
      "wangxiaoming.long.name@example.com",
      "wangxiaoming.long.name.for.testing.the.footer@example-company.com",
      "一个非常非常非常非常长的中文用户名字@example.com",
      "averyveryveryveryveryveryveryverylongnamewithoutanydots@x.io",
  };
  for (const bool english : {false, true}) {
    set_ui_language(english ? "en" : "zh");
    apply_app_theme(*qApp);
    for (const char* email : emails) {
      SCOPED_TRACE(email);
      MainWindow window(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
      window.show();
      window.frame().update([email](Frame& f) {
        f.state().logged_in = true;
        f.state().account = AccountInfo{email, "pro_plus", 12.5};
        f.rerender();
      });
      window.frame().flush();
      QCoreApplication::processEvents();
      auto* footer = window.findChild<QWidget*>(QStringLiteral("account-footer"));
      auto* name = window.findChild<QLabel*>(QStringLiteral("account-name"));
      auto* summary = window.findChild<QLabel*>(QStringLiteral("account-summary"));
      ASSERT_TRUE(footer && name && summary);
      // The name is whole, in as many lines as it takes.
      const QString local = QString::fromUtf8(email).section(QLatin1Char('@'), 0, 0);
      EXPECT_EQ(name->text(), local);
      if (name->fontMetrics().horizontalAdvance(local) > name->width()) {
        EXPECT_GT(name->height(), name->fontMetrics().lineSpacing()) << "a long name takes more than one line";
      }
      EXPECT_GE(name->height(), name->heightForWidth(name->width())) << "every line of the name shows";
      EXPECT_LE(name->geometry().right(), footer->contentsRect().right());
      // Every line of the summary fits its label.
      EXPECT_GE(summary->height(), summary->heightForWidth(summary->width()));
      EXPECT_GE(summary->width(), summary->fontMetrics().horizontalAdvance(QStringLiteral("Pro+ · ")));
      EXPECT_LE(footer->geometry().right(), footer->parentWidget()->width());
    }
  }
  set_ui_language("zh");
  apply_app_theme(*qApp);
}

// A summary too wide for one line breaks after its separator only: the
// hours never part from their unit, nor "小时" from itself.
TEST(DesktopAccountFooter, TheHoursStayWithTheirUnit) {
  const QFontMetrics metrics{QFont()};
  const QString zh = QStringLiteral("Pro+ · 本月剩 12.50 小时");
  const QString en = QStringLiteral("Pro+ · 12.50h left this month");
  const QString notice = QStringLiteral("云端信息暂不可用（离线或登录已过期）");
  const auto wide = [&](const QString& text) { return metrics.horizontalAdvance(text); };
  struct Case {
    const char* name;
    QString text;
    int width;
    QStringList lines;
  };
  const Case cases[] = {
      {"fits", zh, wide(zh), {zh}},
      {"one pixel short", zh, wide(zh) - 1, {QStringLiteral("Pro+ ·"), QStringLiteral("本月剩 12.50 小时")}},
      {"English", en, wide(en) - 1, {QStringLiteral("Pro+ ·"), QStringLiteral("12.50h left this month")}},
      {"not even the hours fit", zh, wide(QStringLiteral("本月剩 12.50 小时")) - 1, {}},
      {"no separator: the label wraps", notice, wide(notice) - 1, {}},
      {"no separator, fits", notice, wide(notice), {notice}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(footer_summary_lines(c.text, metrics, c.width), c.lines);
  }

  // In the window, in both languages and at hours of any length, the label
  // lays its summary out in such lines, each of which it has room for.
  for (const bool english : {false, true}) {
    set_ui_language(english ? "en" : "zh");
    apply_app_theme(*qApp);
    for (const double hours : {12.5, 1234.56, 0.0}) {
      SCOPED_TRACE(hours);
      MainWindow window(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
      window.show();
      window.frame().update([hours](Frame& f) {
        f.state().logged_in = true;
        f.state().account = AccountInfo{"ab@x.io", "pro_plus", hours};
        f.rerender();
      });
      window.frame().flush();
      QCoreApplication::processEvents();
      auto* summary = window.findChild<QLabel*>(QStringLiteral("account-summary"));
      ASSERT_NE(summary, nullptr);
      const QString hours_text = QString::fromStdString(fmt::format("{:.2f}", hours));
      EXPECT_EQ(summary->text(), build_account_footer_view(window.frame().state().account).summary);
      const QStringList lines =
          footer_summary_lines(summary->text(), summary->fontMetrics(), summary->contentsRect().width());
      ASSERT_FALSE(lines.isEmpty()) << summary->text().toStdString() << " at " << summary->width();
      EXPECT_TRUE(lines.back().contains(hours_text) && lines.back().endsWith(english ? QStringLiteral("month") : QStringLiteral("小时")))
          << lines.back().toStdString();
      EXPECT_GE(summary->height(), summary->heightForWidth(summary->width()));
      EXPECT_EQ(summary->heightForWidth(summary->width()),
                static_cast<int>(lines.size()) * summary->fontMetrics().lineSpacing());
    }
  }
  set_ui_language("zh");
  apply_app_theme(*qApp);
}

class DesktopAccountStatusProcess : public ::testing::Test {
 protected:
  // Runs one refresh and waits for its answer to be applied or dropped.
  void refresh(UpdateFrame& frame) {
    frame.update([](Frame& f) { spawn_refresh_account_status(f); });
  }
  static void settle_background(const UpdateFrame& frame) {
    while (!frame.work().idle()) QThread::msleep(1);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  ardvex::testing::TempDir dir;
};

// Two refreshes whose answers arrive out of order: the newer refresh's
// answer stays, whatever the order of arrival.
TEST_F(DesktopAccountStatusProcess, TheNewerRefreshWinsWhenAnswersArriveOutOfOrder) {
  const auto count = dir.path() / "count";
  DesktopHost host;
  host.cli_program = testing::write_script(dir.path() / "ardvex", fmt::format(R"(
n=$(cat "{0}" 2>/dev/null || echo 0)
echo $((n + 1)) > "{0}"
if [ "$n" = 0 ]; then
  sleep 1.5
  echo '{{"logged_in":true,"email":"old@x.io","plan":"pro","available":1}}'
else
  echo '{{"logged_in":false}}'
fi
)",
                                                                              count.string()));
  UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
  refresh(frame);
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(count); }));
  refresh(frame);
  settle_background(frame);
  EXPECT_FALSE(frame.state().logged_in) << "the older answer arrived last and was dropped";
  EXPECT_FALSE(frame.state().account.has_value());
  EXPECT_EQ(frame.state().account_generation, 2u);
}

// Only the program's report says who is signed in: a run that fails or
// answers with something that is no report leaves the account as it was.
TEST_F(DesktopAccountStatusProcess, AFailedRefreshIsNotShownAsSignedOut) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"exit status", "echo '{\"logged_in\":false}'; exit 3\n"},
      {"no report", "echo 'database is locked'\n"},
      {"killed", "kill -9 $$\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopHost host;
    host.cli_program = testing::write_script(dir.path() / "ardvex", c.script);
    UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
    frame.update([](Frame& f) {
      f.state().logged_in = true;
      f.state().account = AccountInfo{"me@x.io", "pro", 2.0};
    });
    refresh(frame);
    settle_background(frame);
    EXPECT_TRUE(frame.state().logged_in);
    EXPECT_EQ(frame.state().account, (AccountInfo{"me@x.io", "pro", 2.0}));
  }
}

}  // namespace
}  // namespace ardvex::desktop
