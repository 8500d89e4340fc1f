// The models page against the real `ardvex` in a private HOME: the Discover
// order under each filter and sort next to the program's own answer, the
// three My models tabs over a catalog, an imported and a tuned model, and a
// speed test started from a row menu.
#include <gtest/gtest.h>

#include <QLabel>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/bench_run.hpp"
#include "app/desktop.hpp"
#include "app/engine_status.hpp"
#include "app/finetune_ops/tuned_models.hpp"
#include "app/import_ops/import_operations.hpp"
#include "app/navigation.hpp"
#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "ardvex/testing/tls_file_server.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "views/models/discover.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;

class DesktopModelsTabsProcess : public ::testing::Test {
 protected:
  void SetUp() override { set_ui_language("en"); }
  void TearDown() override {
    if (driver_.window) {
      driver_.window->frame().update(close_benchmark_dialog);
      testing::wait_for_background_work(driver_.window->frame());
      driver_.window.reset();
    }
    EXPECT_TRUE(
        wait_until([] { return testing::own_children({.running_only = true, .command_holds = "ardvex"}).empty(); }, std::chrono::seconds(30)))
        << "an ardvex child outlived the test";
    set_ui_language("zh");
  }

  // The models page in the given view, its catalog and lists read.
  void open_models_page(bool discover) {
    Desktop state{DesktopPrefs{}};
    state.page = DesktopPage::of(PageKind::Models);
    state.library.models_view_discover = discover;
    driver_.window = std::make_unique<MainWindow>(std::move(state), testing::built_cli_program());
    driver_.window->show();
    driver_.update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Models)); });
  }
  // Waits until the engine status has read these installed catalog ids.
  bool wait_for_installed(const std::vector<std::string>& ids) {
    driver_.update(spawn_refresh_engine_status);
    return wait_until(
        [&] {
          return std::ranges::all_of(ids, [&](const std::string& id) {
            return driver_.state().library.installed_model_ids.contains(id);
          });
        },
        std::chrono::seconds(60));
  }
  // Runs the pending background reads to their end and renders.
  void drain() {
    ASSERT_TRUE(testing::wait_for_background_work(driver_.window->frame()));
    driver_.settle();
  }

  ardvex::testing::TempHome home_;
  testing::WindowDriver driver_;
};

// The groups (family and tier, first appearance) of the program's own
// discovery answer for these options.
std::vector<std::string> program_groups(const fs::path& out, const std::vector<std::string>& options) {
  platform::SpawnOptions spawn;
  spawn.program = testing::built_cli_program();
  spawn.args = {"--json", "list", "--view", "discover"};
  spawn.args.insert(spawn.args.end(), options.begin(), options.end());
  spawn.stdout_mode = platform::StdStream::File;
  spawn.stdout_path = out;
  spawn.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(spawn);
  if (!child || child->wait() != 0) return {"<the program failed>"};
  std::ifstream in(out);
  const auto reply = nlohmann::json::parse(in, nullptr, false);
  if (!reply.is_object()) return {"<the answer is not a JSON object>"};
  std::vector<std::string> groups;
  std::set<std::string> seen;
  for (const auto& row : reply.value("models", nlohmann::json::array())) {
    const std::string family = row.value("family", "");
    const std::string tier = row.value("tier", "");
    if (family.empty() || tier.empty() || row.value("variant", "").empty()) continue;
    if (seen.insert(family + "\x1f" + tier).second) groups.push_back(family + "\x1f" + tier);
  }
  return groups;
}

// The cards of every page, first to last, as the pager walks them.
std::vector<std::string> shown_discover_groups(testing::WindowDriver& driver) {
  auto* view = driver.window->findChild<DiscoverView*>();
  auto* cards = view ? view->findChild<KeyedRows*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!cards) return {"<no cards>"};
  std::vector<std::string> groups;
  for (std::uint64_t page = 0;; ++page) {
    if (driver.state().library.discover_page != page) return {"<the pager did not turn>"};
    for (const QString& key : cards->keys())
      if (cards->row(key)->isVisible()) groups.push_back(key.toStdString());
    QWidget* next = driver.shown("discover-page-next");
    if (!next || next->testAttribute(Qt::WA_TransparentForMouseEvents)) break;
    driver.click("discover-page-next");
  }
  return groups;
}

TEST_F(DesktopModelsTabsProcess, EachDiscoverFilterAndSortShowsTheProgramsOrder) {
  open_models_page(true);
  ASSERT_TRUE(wait_until([&] { return driver_.shown("discover-chip-task-ocr") != nullptr; },
                         std::chrono::seconds(60)));
  drain();
  struct Case {
    const char* name;
    std::vector<const char*> clicks;   // from the state the case before left
    std::vector<std::string> options;  // the program's options for that state
    bool reversed = false;             // the second click on the current sort
  };
  const std::vector<Case> cases = {
      {"as opened", {}, {"--sort=size"}},
      {"a task", {"discover-chip-task-ocr"}, {"--sort=size", "--task=ocr"}},
      {"another task, by fit",
       {"discover-chip-task-chat", "discover-sort", "sort-opt-fit"},
       {"--sort=fit", "--task=chat"}},
      {"all tasks, newest", {"discover-chip-task-all", "discover-sort", "sort-opt-added"}, {"--sort=added"}},
      {"frontier only", {"mat-seg-frontier"}, {"--sort=added", "--maturity=frontier"}},
      {"stable, not installed",
       {"mat-seg-stable", "discover-installed", "inst-opt-no"},
       {"--sort=added", "--maturity=stable", "--installed=no"}},
      {"popularity",
       {"discover-sort", "sort-opt-popularity"},
       {"--sort=popularity", "--maturity=stable", "--installed=no"}},
      {"runnable here",
       {"mat-seg-all", "discover-installed", "inst-opt-all", "discover-runnable"},
       {"--sort=popularity", "--runnable"}},
      {"by size, reversed",
       {"discover-runnable", "discover-sort", "sort-opt-size", "discover-sort", "sort-opt-size"},
       {"--sort=size"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* id : c.clicks) {
      ASSERT_TRUE(driver_.click(QString::fromLatin1(id))) << id << " is not shown";
      drain();
    }
    ASSERT_FALSE(driver_.state().library.discover_error.has_value())
        << *driver_.state().library.discover_error;
    std::vector<std::string> expected = program_groups(home_.path() / "discover.json", c.options);
    ASSERT_FALSE(expected.empty());
    if (c.reversed) std::ranges::reverse(expected);
    EXPECT_EQ(shown_discover_groups(driver_), expected);
  }
}

TEST_F(DesktopModelsTabsProcess, TheThreeTabsListCatalogImportedAndTunedModels) {
  for (const char* name :
       {"OLLAMA_MODELS", "HF_HUB_CACHE", "HF_HOME", "MODELSCOPE_CACHE", "ARDVEX_MODELS_DIR"})
    ::unsetenv(name);
  const fs::path weights = ardvex::testing::tiny_chat_model();
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinya", "v1", {}, models::Category::chat, {{weights}}, true, false, true},
      {"tinyb", "v1", {}, models::Category::chat, {{weights}}, true, false, true}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());

  // Another tool's folder holds one model to import.
  const fs::path foreign = home_.path() / ".lmstudio/models/pub/One-GGUF/one-Q4_K_M.gguf";
  fs::create_directories(foreign.parent_path());
  fs::copy_file(weights, foreign);

  // The cloud hands out one finished job's model, tuned from tinya.
  ardvex::testing::FakeCloud cloud;
  ::setenv(std::string(kCloudUrlEnv).c_str(), cloud.base_url().c_str(), 1);
  ASSERT_TRUE(
      cloud::write_auth_in(*resolve_active_profile_dir(), {"me@x.io", cloud.issue_api_key("me@x.io"), "k"}));
  cloud.set_recipes(R"([{"id":"style","title":"风格","capability":"chat","baseId":"tinya-v1",
      "input":{"kind":"chat_samples"},"estimatedMc":10}])");
  cloud.put_job(R"({"id":"ftjob-tabs","recipeId":"style","status":"done"})");
  ardvex::testing::TempDir served;
  ardvex::testing::TlsFileServer tls(served.path());
  ::setenv(http::kCaBundleEnv, tls.ca_file().string().c_str(), 1);
  tls.add_file("/artifact/model.gguf", weights);
  cloud.set_download_grants("ftjob-tabs",
                            {nlohmann::json{{"url", tls.base_url() + "/artifact/model.gguf?sig=a"},
                                            {"sha256", models::sha256_file(weights).value().sha256},
                                            {"bytes", fs::file_size(weights)}}
                                 .dump()});

  open_models_page(false);
  driver_.update(toggle_import_panel);
  ASSERT_TRUE(wait_until([&] { return !driver_.state().imports.import_busy; }, std::chrono::seconds(30)));
  ASSERT_EQ(driver_.state().imports.import_candidates.size(), 1u);
  const std::string candidate = driver_.state().imports.import_candidates[0].gguf_path;
  driver_.update([&](Frame& f) {
    toggle_import_selection(f, candidate);
    import_selected_models(f);
  });
  ASSERT_TRUE(wait_until([&] { return driver_.state().imports.import_done_count.has_value(); },
                         std::chrono::seconds(60)))
      << driver_.state().imports.import_error.value_or("");
  driver_.update([](Frame& f) { start_tuned_model_download(f, "ftjob-tabs"); });
  ASSERT_TRUE(wait_until([&] { return !driver_.state().finetune.ft_downloading_id.has_value(); },
                         std::chrono::seconds(60)));
  ASSERT_FALSE(driver_.state().finetune.ft_error.has_value()) << *driver_.state().finetune.ft_error;

  driver_.update(toggle_import_panel);
  driver_.update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Models)); });
  const LibraryState& lib = driver_.state().library;
  ASSERT_TRUE(wait_until([&] { return lib.imported_models.size() == 1 && lib.custom_models.size() == 1; },
                         std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for_installed({"tinya-v1", "tinyb-v1"}));
  drain();
  const std::string imported = "cap-myimp-" + lib.imported_models[0].id;
  const std::string tuned = "cap-myft-" + lib.custom_models[0].id;

  // The capability tags of the shown rows, top to bottom.
  const auto tags_of_tab = [&](const char* tab) {
    EXPECT_TRUE(driver_.click(QString::fromLatin1(tab))) << tab;
    // Rows of the tab before are gone only once their deletion ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<std::pair<int, std::string>> found;
    for (QWidget* w : driver_.window->findChildren<QWidget*>()) {
      const std::string id = w->objectName().toStdString();
      if (w->isVisible() &&
          (id.starts_with("cap-mine-") || id.starts_with("cap-myimp-") || id.starts_with("cap-myft-")))
        found.emplace_back(w->mapTo(driver_.window.get(), QPoint()).y(), id);
    }
    std::ranges::sort(found);
    std::vector<std::string> tags;
    for (auto& [y, id] : found) tags.push_back(id);
    return tags;
  };
  const std::vector<std::string> in_use = tags_of_tab("mine-tab-inuse");
  const std::vector<std::string> downloaded = tags_of_tab("mine-tab-downloaded");
  const std::vector<std::string> custom = tags_of_tab("mine-tab-exclusive");
  // One catalog model serves chat, the other waits under Downloaded.
  ASSERT_EQ(in_use.size(), 1u);
  ASSERT_EQ(downloaded.size(), 1u);
  EXPECT_EQ(std::set<std::string>({in_use[0], downloaded[0]}),
            (std::set<std::string>{"cap-mine-tinya:v1", "cap-mine-tinyb:v1"}));
  EXPECT_EQ(std::set<std::string>(custom.begin(), custom.end()), (std::set<std::string>{imported, tuned}));
  EXPECT_EQ(custom.size(), 2u);
  ::unsetenv(http::kCaBundleEnv);
}

TEST_F(DesktopModelsTabsProcess, TheSpeedTestItemStartsARunThatTheDialogFollows) {
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config));
  ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinyb", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}, true, false, true}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  open_models_page(false);
  ASSERT_TRUE(wait_for_installed({"tinyb-v1"}));
  ASSERT_TRUE(wait_until([&] { return driver_.shown("more-btn-mine-chat-tinyb-v1") != nullptr; },
                         std::chrono::seconds(60)));

  ASSERT_TRUE(driver_.click("more-btn-mine-chat-tinyb-v1"));
  ASSERT_TRUE(driver_.click("mdl-chat-bench-tinyb-v1"));
  const BenchState& bench = driver_.state().bench;
  EXPECT_FALSE(driver_.state().library.open_menu_key.has_value()) << "the menu closes";
  EXPECT_TRUE(bench.bench_running) << "the item starts the run itself";
  EXPECT_EQ(bench.bench_model, "tinyb-v1");
  ASSERT_NE(driver_.shown("bench-dialog"), nullptr);
  EXPECT_NE(driver_.shown("bench-stop"), nullptr);
  EXPECT_EQ(driver_.shown("bench-rerun"), nullptr);
  ASSERT_NE(driver_.shown<QLabel>("bench-hint"), nullptr);
  EXPECT_EQ(driver_.shown<QLabel>("bench-hint")->text().toStdString(),
            translate_ui_key("bench.running_hint"));

  ASSERT_TRUE(wait_until([&] { return !bench.bench_running; }, std::chrono::seconds(240)));
  driver_.settle();
  ASSERT_FALSE(bench.bench_error.has_value()) << *bench.bench_error;
  ASSERT_TRUE(bench.bench_result.has_value());
  EXPECT_NE(driver_.shown("bench-figures"), nullptr);
  auto* decode = driver_.shown<QLabel>("bench-value-2");
  ASSERT_NE(decode, nullptr);
  EXPECT_TRUE(decode->text().endsWith(QStringLiteral("tok/s"))) << decode->text().toStdString();
}

}  // namespace
}  // namespace ardvex::desktop
