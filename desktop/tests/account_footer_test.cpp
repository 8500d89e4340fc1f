#include "sidebar/account_footer.hpp"

#include <gtest/gtest.h>

#include "app/account_status.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopAccountStatus, ReportsReadKeyByKey) {
  struct Case {
    const char* json;
    bool logged_in;
    std::optional<AccountInfo> account;
  };
  const Case cases[] = {
      {R"({"logged_in": false, "email": "a@b.c"})", false, std::nullopt},
      {R"({"logged_in": "true"})", false, std::nullopt},
      {"not json", false, std::nullopt},
      {"[]", false, std::nullopt},
      {R"({"logged_in": true})", true, AccountInfo{}},
      {R"({"logged_in": true, "email": "ab@x.io", "plan": "pro", "available": 12})", true,
       AccountInfo{"ab@x.io", "pro", 12.0}},
      {R"({"logged_in": true, "email": 5, "plan": 7, "available": "3"})", true, AccountInfo{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const AccountStatus s = parse_account_status(c.json);
    EXPECT_EQ(s.logged_in, c.logged_in);
    EXPECT_EQ(s.account, c.account);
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

}  // namespace
}  // namespace ardvex::desktop
