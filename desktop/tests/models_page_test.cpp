#include "views/models/models_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/desktop.hpp"
#include "app/model_library.hpp"
#include "app/model_routing.hpp"
#include "app/navigation.hpp"
#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "ardvex/testing/tls_file_server.hpp"
#include "engine_server.hpp"
#include "main/main_window.hpp"
#include "serve/account_queries.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/overlay_host.hpp"
#include "views/models/popups.hpp"
#include "views/root_view.hpp"

namespace ardvex::desktop {
namespace {

using testing::own_children;
using testing::wait_until;

class DesktopModelsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    apply_app_theme(*qApp);
  }
  void TearDown() override {
    restore_path();
    set_ui_language("zh");
  }

  std::unique_ptr<MainWindow> open(std::function<void(Desktop&)> setup) {
    Desktop state{DesktopPrefs{}};
    setup(state);
    state.page = DesktopPage::of(PageKind::Models);
    auto window = std::make_unique<MainWindow>(std::move(state), testing::built_cli_program());
    window->show();
    settle(*window);
    return window;
  }
  static void settle(MainWindow& window) {
    QCoreApplication::processEvents();
    window.frame().flush();
    QCoreApplication::processEvents();
  }
  // The shown widget of that name, when one is: rebuilt rows and menus
  // leave hidden ones behind until they are deleted.
  template <class T = QWidget>
  static T* find(QWidget* root, const QString& id) {
    const auto all = root->findChildren<T*>(id);
    for (T* w : all)
      if (w->isVisible()) return w;
    return all.value(0);
  }
  static bool shown(QWidget* w) { return w && w->isVisible(); }
  static void click(MainWindow& window, QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle(window);
  }

  // The menu's buttons on screen, top to bottom: element ids, and
  // "inert:<text>" for a row without one.
  static std::vector<std::string> menu_items(QPushButton* trigger) {
    std::vector<std::string> items;
    auto* menu = qobject_cast<RowMenu*>(trigger ? trigger->parentWidget() : nullptr);
    if (!menu || !menu->panel() || !menu->panel()->isVisible()) return items;
    for (QPushButton* b : menu->panel()->findChildren<QPushButton*>()) {
      if (!b->isVisible()) continue;
      items.push_back(b->objectName().isEmpty() ? "inert:" + b->text().toStdString() : b->objectName().toStdString());
    }
    return items;
  }
  // A recording `xdg-open` first on PATH; what it was handed, one a line.
  std::filesystem::path record_opener() {
    const auto bin = home_.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto record = home_.path() / "opened.txt";
    testing::write_script(bin / "xdg-open", "printf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    saved_path_ = platform::env_value("PATH").value_or("/usr/bin:/bin");
    ::setenv("PATH", (bin.string() + ":" + *saved_path_).c_str(), 1);
    return record;
  }
  // The opener's first line, once the script has written all of it: the
  // file exists as soon as the shell opens it, before `printf` writes.
  static std::string first_opened(const std::filesystem::path& record) {
    std::string text;
    const bool written = wait_until([&] {
      std::ifstream in(record, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
      return text.find('\n') != std::string::npos;
    });
    return written ? text.substr(0, text.find('\n')) : std::string();
  }
  void restore_path() {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    saved_path_.reset();
  }

  ardvex::testing::TempHome home_;
  std::optional<std::string> saved_path_;
};

OwnModelView tuned_entry(std::string id, std::string category, std::string path) {
  OwnModelView m;
  m.id = std::move(id);
  m.name = "Tone of " + m.id;
  m.base = "tiny:brief";
  m.category = std::move(category);
  m.installed = true;
  m.path = std::move(path);
  m.bytes = 1'200'000;
  return m;
}

ModelEntryView chat_entry(std::string id, std::string family) {
  ModelEntryView e;
  e.id = std::move(id);
  e.family = std::move(family);
  e.tier = "4b";
  e.variant = "4b-q4_k_m";
  e.quant = "Q4_K_M";
  e.category = "chat";
  e.ready = true;
  e.size_bytes = 2'497'000'000;
  e.min_mac_gb = 8;
  return e;
}

TEST_F(DesktopModelsPage, OneClickOnASecondMenuTriggerClosesTheFirstAndOpensIt) {
  auto window = open([](Desktop& d) {
    d.library.models = {chat_entry("first:4b", "first"), chat_entry("alpha:4b", "alpha"), chat_entry("beta:4b", "beta")};
    d.library.installed_model_ids = {"first:4b", "alpha:4b", "beta:4b"};
    d.library.my_models_filter = 1;
  });
  // The first chat model serves chat; the other two stand under Downloaded.
  auto* first = find<QPushButton>(window.get(), "more-btn-mine-chat-alpha:4b");
  auto* second = find<QPushButton>(window.get(), "more-btn-mine-chat-beta:4b");
  ASSERT_TRUE(shown(first));
  ASSERT_TRUE(shown(second));
  click(*window, first);
  EXPECT_EQ(window->frame().state().library.open_menu_key, "more-mine-chat-alpha:4b");
  QWidget* first_item = find(window.get(), "mdl-open-chat-alpha:4b");
  ASSERT_TRUE(shown(first_item));

  click(*window, second);
  EXPECT_EQ(window->frame().state().library.open_menu_key, "more-mine-chat-beta:4b");
  EXPECT_TRUE(shown(find(window.get(), "mdl-open-chat-beta:4b")));
  EXPECT_FALSE(shown(find(window.get(), "mdl-open-chat-alpha:4b")));

  click(*window, second);
  EXPECT_FALSE(window->frame().state().library.open_menu_key.has_value()) << "its own trigger closes it";
  EXPECT_FALSE(shown(find(window.get(), "mdl-open-chat-beta:4b")));

  // The removal asks first; cancelling keeps the menu.
  click(*window, second);
  click(*window, find(window.get(), "mdl-rm-chat-beta:4b"));
  ASSERT_TRUE(shown(find(window.get(), "mdl-rm-yes-chat-beta:4b")));
  click(*window, find(window.get(), "mdl-rm-no-chat-beta:4b"));
  EXPECT_FALSE(window->frame().state().library.remove_confirm_model_id.has_value());
  EXPECT_EQ(window->frame().state().library.open_menu_key, "more-mine-chat-beta:4b");
}

TEST_F(DesktopModelsPage, OpenFolderHandsTheStoreFolderToTheOpener) {
  const auto record = record_opener();
  const auto models_dir = home_.path() / "models-here";
  std::filesystem::create_directories(models_dir / "alpha-4b");

  auto window = open([&](Desktop& d) {
    d.library.models = {chat_entry("alpha:4b", "alpha")};
    d.library.installed_model_ids = {"alpha:4b"};
    d.settings.models_dir_display = models_dir.string() + "/";
  });
  click(*window, find(window.get(), "more-btn-mine-chat-alpha:4b"));
  click(*window, find(window.get(), "mdl-open-chat-alpha:4b"));
  EXPECT_FALSE(window->frame().state().library.open_menu_key.has_value());
  const std::string opened = first_opened(record);
  restore_path();
  EXPECT_EQ(opened, std::filesystem::canonical(models_dir / "alpha-4b").string()) << "':' becomes '-' as in the store";
}

// The tuned row's menu by the capability it is listed under and the state
// of a capability switch.
TEST_F(DesktopModelsPage, TheTunedRowsMenuOffersItsItemsByCapabilityAndState) {
  const std::string path = "/models/ft-1/model.gguf";
  struct Case {
    const char* name;
    const char* category;
    const char* tab;
    std::function<void(Desktop&)> setup;
    bool set_default;  // offered with its id
    bool inert_default;
  };
  const auto none = [](Desktop&) {};
  const Case cases[] = {
      {"chat offers set default", "chat", "chat", none, true, false},
      {"translate offers it too", "translate", "translate", none, true, false},
      {"transcription has none", "asr", "asr", none, false, false},
      {"embed stands under search, without it", "embed", "search", none, false, false},
      {"code_agent stands under code, without it", "code_agent", "code", none, false, false},
      {"the file already serves chat", "chat", "chat",
       [&](Desktop& d) { d.settings.model_overrides["chat"] = path; }, false, false},
      {"another switch runs", "translate", "translate",
       [](Desktop& d) {
         d.engine.pending_switch_model = "other:1b";
         d.engine.pending_switch_capability = CapabilityKind::Chat;
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = open([&](Desktop& d) {
      d.library.custom_models = {tuned_entry("ft-1", c.category, path)};
      d.library.my_models_filter = 2;
      c.setup(d);
    });
    const std::string tab = c.tab;
    auto* trigger = find<QPushButton>(window.get(), QString::fromStdString("more-btn-my-" + tab + "-ft-1"));
    ASSERT_TRUE(shown(trigger));
    EXPECT_TRUE(menu_items(trigger).empty());
    click(*window, trigger);
    EXPECT_EQ(window->frame().state().library.open_menu_key, "more-my-" + tab + "-ft-1");
    std::vector<std::string> expected;
    if (c.set_default) expected.push_back("my-setdefault-" + tab + "-ft-1");
    if (c.inert_default) expected.push_back("inert:Set default");
    for (const std::string& item : {"my-" + tab + "-bench-ft-1", "my-params-" + tab + "-ft-1",
                                    "my-open-" + tab + "-ft-1", "my-rm-" + tab + "-ft-1"})
      expected.push_back(item);
    EXPECT_EQ(menu_items(trigger), expected);
    if (c.inert_default) {
      // The muted row does nothing when pressed.
      for (QPushButton* b : qobject_cast<RowMenu*>(trigger->parentWidget())->panel()->findChildren<QPushButton*>())
        if (b->isVisible() && b->objectName().isEmpty()) click(*window, b);
      EXPECT_EQ(window->frame().state().engine.pending_switch_model, "other:1b");
      EXPECT_TRUE(window->frame().state().library.open_menu_key.has_value());
    }
  }
}

// Speed test by id; parameters and the folder from the file; removal asks
// inside the menu and cancelling keeps the menu open.
TEST_F(DesktopModelsPage, TheTunedMenusItemsActOnTheModelsIdOrFile) {
  const auto folder = home_.path() / "tuned" / "ft-1";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "model.gguf") << "GGUF";
  const std::string path = (folder / "model.gguf").string();
  const auto record = record_opener();
  auto window = open([&](Desktop& d) {
    d.library.custom_models = {tuned_entry("ft-1", "chat", path), tuned_entry("ft-2", "asr", "/elsewhere/m.gguf")};
    d.library.my_models_filter = 2;
    d.library.remove_error = "an earlier failure";
  });
  const Desktop& state = window->frame().state();
  const auto choose = [&](const char* trigger, const char* item) {
    click(*window, find(window.get(), QString::fromLatin1(trigger)));
    click(*window, find(window.get(), QString::fromLatin1(item)));
  };

  choose("more-btn-my-chat-ft-1", "my-chat-bench-ft-1");
  EXPECT_EQ(state.bench.bench_model, "ft-1") << "the speed test measures the id";
  EXPECT_FALSE(state.library.open_menu_key.has_value());
  window->frame().update([](Frame& f) { f.state().bench.bench_model.reset(); f.rerender(); });
  settle(*window);

  choose("more-btn-my-chat-ft-1", "my-params-chat-ft-1");
  ASSERT_TRUE(state.library.param_panel.has_value());
  EXPECT_EQ(state.library.param_panel->model_id, path);
  EXPECT_EQ(state.library.param_panel->title_label, "Tone of ft-1");
  EXPECT_FALSE(state.library.param_panel->is_asr);
  EXPECT_FALSE(state.library.open_menu_key.has_value());
  window->frame().update([](Frame& f) { f.state().library.param_panel.reset(); f.rerender(); });
  settle(*window);
  choose("more-btn-my-asr-ft-2", "my-params-asr-ft-2");
  ASSERT_TRUE(state.library.param_panel.has_value());
  EXPECT_TRUE(state.library.param_panel->is_asr) << "the panel gets the model's category";
  window->frame().update([](Frame& f) { f.state().library.param_panel.reset(); f.rerender(); });
  settle(*window);

  choose("more-btn-my-chat-ft-1", "my-open-chat-ft-1");
  EXPECT_FALSE(state.library.open_menu_key.has_value());
  const std::string opened = first_opened(record);
  restore_path();
  EXPECT_EQ(opened, std::filesystem::canonical(folder).string()) << "the folder that holds the file";

  choose("more-btn-my-chat-ft-1", "my-rm-chat-ft-1");
  EXPECT_FALSE(state.library.remove_error.has_value()) << "asking clears the last failure";
  EXPECT_EQ(state.library.remove_confirm_model_id, "ft-1");
  auto* trigger = find<QPushButton>(window.get(), "more-btn-my-chat-ft-1");
  const std::vector<std::string> confirming = {"my-setdefault-chat-ft-1", "my-chat-bench-ft-1", "my-params-chat-ft-1",
                                               "my-open-chat-ft-1", "my-rm-yes-chat-ft-1", "my-rm-no-chat-ft-1"};
  EXPECT_EQ(menu_items(trigger), confirming);
  click(*window, find(window.get(), "my-rm-no-chat-ft-1"));
  EXPECT_FALSE(state.library.remove_confirm_model_id.has_value());
  EXPECT_EQ(state.library.open_menu_key, "more-my-chat-ft-1") << "cancel keeps the menu";
  EXPECT_EQ(menu_items(trigger), (std::vector<std::string>{"my-setdefault-chat-ft-1", "my-chat-bench-ft-1",
                                                           "my-params-chat-ft-1", "my-open-chat-ft-1",
                                                           "my-rm-chat-ft-1"}));
  EXPECT_EQ(state.library.custom_models.size(), 2u) << "nothing was removed";
}

// An open row menu is drawn in the window's overlays: another page must not
// find it drawn over itself, nor the models page find it open on return.
TEST_F(DesktopModelsPage, AnOpenRowMenuDoesNotFollowToAnotherPage) {
  auto window = open([](Desktop& d) {
    d.library.custom_models = {tuned_entry("ft-1", "chat", "/models/ft-1.gguf")};
    d.library.my_models_filter = 2;
  });
  auto* trigger = find<QPushButton>(window.get(), "more-btn-my-chat-ft-1");
  click(*window, trigger);
  ASSERT_FALSE(menu_items(trigger).empty());
  auto* menu = qobject_cast<RowMenu*>(trigger->parentWidget());
  ASSERT_NE(menu, nullptr);
  const QPointer<QWidget> panel = menu->panel();

  window->frame().update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Engine)); });
  settle(*window);
  EXPECT_FALSE(panel && panel->isVisible()) << "the menu is drawn over the engine page";
  EXPECT_FALSE(window->frame().state().library.open_menu_key.has_value());

  window->frame().update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Models)); });
  settle(*window);
  EXPECT_TRUE(menu_items(find<QPushButton>(window.get(), "more-btn-my-chat-ft-1")).empty());
}

// A menu opened on the lowest row in sight opens upwards and stays inside
// the window.
TEST_F(DesktopModelsPage, ARowMenuNearTheWindowsBottomOpensUpwardsInsideIt) {
  auto window = open([](Desktop& d) {
    for (int i = 0; i < 14; ++i)
      d.library.custom_models.push_back(
          tuned_entry("ft-" + std::to_string(i), "chat", "/models/ft-" + std::to_string(i) + ".gguf"));
    d.library.my_models_filter = 2;
  });
  window->resize(1120, 640);
  settle(*window);
  QPushButton* lowest = nullptr;
  int lowest_bottom = 0;
  for (QPushButton* b : window->findChildren<QPushButton*>()) {
    if (!b->isVisible() || !b->objectName().startsWith("more-btn-my-")) continue;
    const int bottom = b->mapTo(window.get(), b->rect().bottomLeft()).y();
    if (bottom < window->height() && bottom > lowest_bottom) lowest = b, lowest_bottom = bottom;
  }
  ASSERT_NE(lowest, nullptr);
  ASSERT_GT(lowest_bottom, window->height() - 200) << "the list does not reach the window's bottom";
  click(*window, lowest);
  auto* menu = qobject_cast<RowMenu*>(lowest->parentWidget());
  ASSERT_TRUE(menu && menu->panel() && menu->panel()->isVisible());
  QWidget* panel = menu->panel();
  QWidget* surface = panel->parentWidget();
  ASSERT_NE(surface, nullptr);
  const QRect placed = panel->geometry();
  EXPECT_TRUE(surface->rect().contains(placed)) << "the menu leaves the window";
  const QWidget* content = window->findChild<QWidget*>(QStringLiteral("content"));
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(QRect(content->mapTo(surface, QPoint(0, 0)), content->size()).contains(placed))
      << "the menu stays inside the content area";
  EXPECT_LT(placed.bottom(), lowest->mapTo(surface, QPoint(0, 0)).y()) << "the menu covers its trigger";
}

TEST_F(DesktopModelsPage, NoticesStackInOrderAndTheWarningOffersForceAndCancel) {
  auto window = open([](Desktop& d) {
    d.library.remove_error = "rm failed";
    d.library.download_error = "dl failed";
    d.library.download_blocked = TextPair{"big:1", "Too big for this machine"};
    d.engine.switch_notice = "switch failed";
    d.engine.switch_notice_capability = CapabilityKind::Asr;
  });
  for (const char* id : {"lib-rm-err-dismiss", "lib-dl-err-dismiss", "dl-warn-force", "dl-warn-cancel",
                         "lib-switch-err-dismiss"})
    EXPECT_TRUE(shown(find(window.get(), QString::fromLatin1(id)))) << id;
  const auto y = [&](const char* id) { return find(window.get(), QString::fromLatin1(id))->mapTo(window.get(), QPoint()).y(); };
  EXPECT_LT(y("lib-rm-err-dismiss"), y("lib-dl-err-dismiss"));
  EXPECT_LT(y("lib-dl-err-dismiss"), y("dl-warn-force"));
  EXPECT_LT(y("dl-warn-force"), y("lib-switch-err-dismiss"));
  EXPECT_LT(y("lib-switch-err-dismiss"), y("models-view-mine"));

  click(*window, find(window.get(), "lib-switch-err-dismiss"));
  EXPECT_EQ(window->frame().state().engine.switch_notice_capability, CapabilityKind::None);
  click(*window, find(window.get(), "dl-warn-cancel"));
  EXPECT_FALSE(window->frame().state().library.download_blocked.has_value());
  EXPECT_FALSE(shown(find(window.get(), "dl-warn-force")));
}

// A discovery answer that is not JSON is a failed query: Discover shows its
// query error with the unexpected-answer text, never "no matching models".
TEST_F(DesktopModelsPage, AnAnswerThatIsNotJsonShowsTheQueryError) {
  struct Case {
    const char* output;
    bool fails;
  };
  for (const Case& c : {Case{"not json", true}, Case{"", true}, Case{"{\"models\": [] } trailing", true},
                        Case{"{\"models\": []}", false}}) {
    SCOPED_TRACE(c.output);
    const auto rows = read_discover_reply(c.output);
    ASSERT_EQ(!rows, c.fails);
    if (c.fails) {
      EXPECT_EQ(rows.error().context, translate_ui_key("serve.err.cli_unexpected"));
    }
  }
  const auto failed = read_discover_reply("expected value");
  ASSERT_FALSE(failed);
  auto window = open([&](Desktop& d) {
    d.library.models_view_discover = true;
    d.library.discover_loaded = true;
    d.library.discover_error = failed.error().context;
  });
  auto* error = find<QLabel>(window.get(), "discover-query-error");
  ASSERT_TRUE(shown(error));
  EXPECT_EQ(error->text(), tr_key("discover.query_err", {{"e", std::string(translate_ui_key("serve.err.cli_unexpected"))}}));
  EXPECT_FALSE(shown(find(window.get(), "discover-empty")));
}

TEST_F(DesktopModelsPage, DiscoverPagesGroupsAndTheSearchNarrowsWithoutAQuery) {
  auto window = open([](Desktop& d) {
    for (int i = 0; i < 11; ++i) d.library.discover_models.push_back(chat_entry("m" + std::to_string(i) + ":4b", "fam" + std::to_string(i)));
    d.library.discover_loaded = true;
    d.library.models_view_discover = true;
    d.library.discover_page = 7;
  });
  const std::uint64_t generation = window->frame().state().library.discover_generation;
  EXPECT_TRUE(shown(find(window.get(), "idcopy-sub-fam10:4b-q4_k_m"))) << "page 8 of 3 shows the last page";
  EXPECT_FALSE(shown(find(window.get(), "idcopy-sub-fam0:4b-q4_k_m")));
  EXPECT_TRUE(shown(find(window.get(), "discover-page-num-2")));
  click(*window, find(window.get(), "discover-page-num-0"));
  EXPECT_EQ(window->frame().state().library.discover_page, 0u);
  EXPECT_TRUE(shown(find(window.get(), "idcopy-sub-fam0:4b-q4_k_m")));

  window->frame().update([](Frame& f) { f.state().library.models_search_input = " FAM1";
    f.rerender();
  });
  settle(*window);
  EXPECT_TRUE(shown(find(window.get(), "idcopy-sub-fam1:4b-q4_k_m")));
  EXPECT_TRUE(shown(find(window.get(), "idcopy-sub-fam10:4b-q4_k_m")));
  EXPECT_FALSE(shown(find(window.get(), "idcopy-sub-fam2:4b-q4_k_m")));
  EXPECT_FALSE(shown(find(window.get(), "discover-page-first"))) << "two groups fit one page";
  EXPECT_EQ(window->frame().state().library.discover_generation, generation) << "searching runs no query";

  window->frame().update([](Frame& f) { f.state().library.models_search_input = "nothing-like-it";
    f.rerender();
  });
  settle(*window);
  auto* empty = find<QLabel>(window.get(), "discover-empty");
  ASSERT_TRUE(shown(empty));
  EXPECT_EQ(empty->text(), QStringLiteral("No matching models — try another filter"));
}

// A tuned model downloaded from the fake cloud, as the fine-tuning page
// leaves it: its menu makes it chat's model on a running engine, and its
// confirmed removal deletes it. A removal the program refuses says why on
// this page.
class DesktopModelsPageProcess : public DesktopModelsPage {
 protected:
  void SetUp() override {
    DesktopModelsPage::SetUp();
    ::setenv(std::string(kCloudUrlEnv).c_str(), cloud_.base_url().c_str(), 1);
    ASSERT_TRUE(cloud::write_auth_in(*resolve_active_profile_dir(),
                                     {"me@x.io", cloud_.issue_api_key("me@x.io"), "k"}));
    cloud_.set_recipes(R"([{"id":"style","title":"Tone","capability":"chat","baseId":"tinyb-v1",
        "input":{"kind":"chat_samples"},"estimatedMc":120}])");
  }
  void TearDown() override {
    ::unsetenv(http::kCaBundleEnv);
    ::unsetenv(std::string(kCloudUrlEnv).c_str());
    DesktopModelsPage::TearDown();
  }

  // Downloads the finished job's model through the real program.
  std::optional<OwnModelView> download_tuned_model() {
    // The recipe's base is a chat model of the catalog: the tuned model is
    // listed under chat.
    const auto model = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
    const std::vector<ardvex::testing::LibraryModel> library = {
        {"tinyb", "v1", {}, models::Category::chat, {{model}}, true, false, false}};
    if (auto written = ardvex::testing::install_model_library(library); !written) {
      ADD_FAILURE() << written.error();
      return std::nullopt;
    }
    const std::string job_id = "ftjob-done-1";
    cloud_.put_job(R"({"id":"ftjob-done-1","recipeId":"style","status":"done"})");
    tls_.emplace(served_.path());
    ::setenv(http::kCaBundleEnv, tls_->ca_file().string().c_str(), 1);
    tls_->add_file("/artifact/model.gguf", model);
    cloud_.set_download_grants(job_id, {nlohmann::json{{"url", tls_->base_url() + "/artifact/model.gguf?sig=a"},
                                                       {"sha256", models::sha256_file(model).value().sha256},
                                                       {"bytes", std::filesystem::file_size(model)}}
                                            .dump()});
    if (auto done = run_cli_checked({"finetune", "download", job_id}); !done) {
      ADD_FAILURE() << done.error().context;
      return std::nullopt;
    }
    auto tuned = query_finetuned_models_json();
    if (!tuned || tuned->size() != 1) {
      ADD_FAILURE() << "the program lists " << (tuned ? tuned->size() : 0) << " tuned models";
      return std::nullopt;
    }
    return tuned->front();
  }

  ardvex::testing::FakeCloud cloud_;
  ardvex::testing::TempDir served_;
  std::optional<ardvex::testing::TlsFileServer> tls_;
};

TEST_F(DesktopModelsPageProcess, ATunedModelBecomesChatsModelAndIsRemovedFromItsMenu) {
  const auto tuned = download_tuned_model();
  ASSERT_TRUE(tuned.has_value());
  ASSERT_EQ(tuned->category, "chat");
  ASSERT_TRUE(std::filesystem::exists(tuned->path));
  testing::EngineServer engine(home_, std::nullopt);
  const auto port = engine.wait_for_port();
  ASSERT_TRUE(port.has_value());

  OwnModelView gone = tuned_entry("ft-gone", "chat", "/nowhere/model.gguf");
  auto window = open([&](Desktop& d) {
    d.engine.configured_port = *port;
    d.library.custom_models = {*tuned, gone};
    d.library.my_models_filter = 2;
  });
  const Desktop& state = window->frame().state();
  const QString id = QString::fromStdString(tuned->id);
  const auto show_custom_tab = [&] {
    window->frame().update([](Frame& f) {
      f.state().page = DesktopPage::of(PageKind::Models);
      f.state().library.my_models_filter = 2;
      f.rerender();
    });
    settle(*window);
  };

  click(*window, find(window.get(), "more-btn-my-chat-" + id));
  click(*window, find(window.get(), "my-setdefault-chat-" + id));
  EXPECT_FALSE(state.library.open_menu_key.has_value()) << "the started switch closes the menu";
  EXPECT_EQ(state.page, DesktopPage::of(PageKind::Models)) << "set default stays on the models page";
  EXPECT_EQ(state.engine.pending_switch_model, tuned->path) << "the switch loads the file";
  ASSERT_TRUE(wait_until([&] { return !state.engine.pending_switch_model; }, std::chrono::seconds(60)));
  EXPECT_FALSE(state.engine.switch_notice.has_value()) << *state.engine.switch_notice;
  EXPECT_EQ(model_for_capability(state, CapabilityKind::Chat), tuned->path);
  show_custom_tab();
  click(*window, find(window.get(), "more-btn-my-chat-" + id));
  EXPECT_FALSE(shown(find(window.get(), "my-setdefault-chat-" + id))) << "it serves chat now";
  EXPECT_TRUE(shown(find(window.get(), "myft-inuse-" + id)));

  // The program refuses an id it does not hold: the reason shows here.
  click(*window, find(window.get(), "more-btn-my-chat-ft-gone"));
  click(*window, find(window.get(), "my-rm-chat-ft-gone"));
  click(*window, find(window.get(), "my-rm-yes-chat-ft-gone"));
  EXPECT_FALSE(state.library.open_menu_key.has_value());
  EXPECT_FALSE(state.library.remove_confirm_model_id.has_value());
  ASSERT_TRUE(wait_until([&] { return state.library.remove_error.has_value(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(state.finetune.ft_error.has_value());
  settle(*window);
  EXPECT_TRUE(shown(find(window.get(), "lib-rm-err-dismiss")));
  // The list read afterwards holds only what the program has.
  ASSERT_TRUE(wait_until([&] { return state.library.custom_models.size() == 1; }, std::chrono::seconds(30)));

  show_custom_tab();
  click(*window, find(window.get(), "more-btn-my-chat-" + id));
  click(*window, find(window.get(), "my-rm-chat-" + id));
  EXPECT_FALSE(state.library.remove_error.has_value());
  click(*window, find(window.get(), "my-rm-yes-chat-" + id));
  EXPECT_FALSE(state.library.open_menu_key.has_value());
  ASSERT_TRUE(wait_until([&] { return state.library.custom_models.empty(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(state.library.remove_error.has_value()) << *state.library.remove_error;
  const auto left = query_finetuned_models_json();
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty());
  settle(*window);
  EXPECT_FALSE(shown(find(window.get(), "more-btn-my-chat-" + id)));

  EXPECT_TRUE(testing::wait_for_background_work(window->frame()));
  window.reset();
  engine.stop();
  EXPECT_TRUE(wait_until([] { return testing::own_children().empty(); }, std::chrono::seconds(30)));
}

// The catalog entry served by the fake hub: Install downloads it with a
// moving status, then the row offers Start; a second run is cancelled.
TEST_F(DesktopModelsPage, InstallShowsMovingProgressThenTheStartAction) {
  const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinyp", "v1", {}, models::Category::chat, {{weights}}, true, false, false}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  ardvex::testing::FakeHub hub;
  ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
  served.source = weights;
  hub.add_repo("ardvex-tests/tinyp", {served});
  hub.set_chunk_delay(std::chrono::milliseconds(40));
  const ardvex::testing::HubEndpointsInEnv endpoints(hub);

  auto window = open([](Desktop& d) { d.library.models_view_discover = true; });
  // Entering the page reads the catalog.
  window->frame().update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Models)); });
  const QString install = QStringLiteral("dl-sub-chat-tinyp-v1");
  ASSERT_TRUE(wait_until([&] { settle(*window); return shown(find(window.get(), install)); }, std::chrono::seconds(30)));
  click(*window, find(window.get(), install));

  std::vector<QString> statuses;
  const auto status_chip = [&]() -> QLabel* {
    QWidget* cancel = find(window.get(), "dlcancel-sub-tinyp-v1");
    if (!shown(cancel)) return nullptr;
    return cancel->parentWidget()->findChildren<QLabel*>().value(0);
  };
  ASSERT_TRUE(wait_until(
      [&] {
        settle(*window);
        if (QLabel* chip = status_chip(); chip && (statuses.empty() || statuses.back() != chip->text()))
          statuses.push_back(chip->text());
        // The only chat model serves chat once installed: its use action is
        // the in-use pill.
        return shown(find(window.get(), "start-sub-chat-tinyp-v1")) || shown(find(window.get(), "inuse-sub-chat-tinyp-v1"));
      },
      std::chrono::seconds(90)));
  const auto with_percent = std::ranges::count_if(statuses, [](const QString& s) { return s.contains('%'); });
  EXPECT_GE(with_percent, 2) << "the percent moved: " << statuses.size() << " statuses";
  EXPECT_TRUE(window->frame().state().library.installed_model_ids.contains("tinyp-v1"));
  // The list is read again: the row shows where the model landed and its
  // size there, not the catalog's estimate.
  const auto listed_installed = [&] {
    settle(*window);
    const auto& models = window->frame().state().library.models;
    const auto row = std::ranges::find(models, std::string("tinyp-v1"), &ModelEntryView::id);
    return row != models.end() && row->storage_root.has_value() &&
           row->size_bytes == std::filesystem::file_size(weights);
  };
  EXPECT_TRUE(wait_until(listed_installed, std::chrono::seconds(30)));
  EXPECT_TRUE(wait_until([] { return own_children().empty(); }));
}

}  // namespace
}  // namespace ardvex::desktop
