#include "views/models/models_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "app/desktop.hpp"
#include "app/model_library.hpp"
#include "app/navigation.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "main/main_window.hpp"
#include "serve/catalog_queries.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/overlay_host.hpp"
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
  void TearDown() override { set_ui_language("zh"); }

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
  template <class T = QWidget>
  static T* find(QWidget* root, const QString& id) {
    return root->findChild<T*>(id);
  }
  static bool shown(QWidget* w) { return w && w->isVisible(); }
  static void click(MainWindow& window, QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle(window);
  }

  ardvex::testing::TempHome home_;
};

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
  const auto bin = home_.path() / "bin";
  std::filesystem::create_directories(bin);
  const auto record = home_.path() / "opened.txt";
  testing::write_script(bin / "xdg-open", "printf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  const std::string path = platform::env_value("PATH").value_or("/usr/bin:/bin");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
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
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(record); }));
  ::setenv("PATH", path.c_str(), 1);
  std::ifstream in(record);
  std::string opened;
  std::getline(in, opened);
  EXPECT_EQ(opened, std::filesystem::canonical(models_dir / "alpha-4b").string()) << "':' becomes '-' as in the store";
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
  ::setenv("ARDVEX_HF_ENDPOINT", hub.hf_endpoint().c_str(), 1);
  ::setenv("ARDVEX_HF_MIRROR", hub.hf_mirror().c_str(), 1);
  ::setenv("ARDVEX_MODELSCOPE_API", hub.modelscope_api().c_str(), 1);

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
  EXPECT_TRUE(wait_until([] { return own_children().empty(); }));
}

}  // namespace
}  // namespace ardvex::desktop
