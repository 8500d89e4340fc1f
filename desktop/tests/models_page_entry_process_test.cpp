// What the models page shows once it is entered, and what start-up brings
// back after a restart, against the real `ardvex` in a private HOME: the
// machine line of the header, the Import badge counting a model found in
// another tool's cache before the panel was ever opened, the typical
// memory of a model in use from the engine's samples, and an imported chat
// model chosen before the restart.
#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>

#include "app/desktop.hpp"
#include "app/desktop_prefs.hpp"
#include "app/model_routing.hpp"
#include "app/models_page_readers.hpp"
#include "app/navigation.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/records/sample_records.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "main/main_window.hpp"
#include "main/start_up.hpp"
#include "serve/cli_runners.hpp"
#include "serve/history_recorders.hpp"
#include "serve/library_queries.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/page_header.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;

class DesktopModelsPageEntryProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    // Only the private HOME's folders are scanned.
    for (const char* name : {"OLLAMA_MODELS", "HF_HUB_CACHE", "HF_HOME", "MODELSCOPE_CACHE", "ARDVEX_MODELS_DIR"})
      ::unsetenv(name);
  }
  void TearDown() override {
    if (driver_.window) {
      testing::wait_for_background_work(driver_.window->frame());
      driver_.window.reset();
    }
    EXPECT_TRUE(wait_until(
        [] { return testing::own_children({.running_only = true, .command_holds = "ardvex"}).empty(); },
        std::chrono::seconds(30)))
        << "an ardvex child outlived the test";
    set_ui_language("zh");
  }
  // A visible label that reads `text`.
  bool label_shows(const QString& text) {
    for (QLabel* label : driver_.window->findChildren<QLabel*>())
      if (label->isVisible() && label->text() == text) return true;
    return false;
  }

  ardvex::testing::TempHome home_;
  testing::WindowDriver driver_;
};

TEST_F(DesktopModelsPageEntryProcess, EnteringThePageShowsTheMachineLineTheImportBadgeAndTypicalMemory) {
  const fs::path weights = ardvex::testing::tiny_chat_model();
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinya", "v1", {}, models::Category::chat, {{weights}}, true, false, true}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  // Another tool's download cache holds one model to import.
  const fs::path cached =
      home_.path() / ".cache/huggingface/hub/models--pub--One-GGUF/snapshots/rev1/one-Q4_K_M.gguf";
  fs::create_directories(cached.parent_path());
  fs::copy_file(weights, cached);
  // The runner's memory samples of an earlier run of the model in use.
  for (const std::uint64_t mib : {400u, 512u, 600u})
    records::append_sample(log::resolve_logs_dir(), records::MemSample{1, "tinya:v1", mib << 20, 1ull << 30});

  DesktopPrefs prefs;
  prefs.model_overrides["chat"] = "tinya-v1";
  // Built without the machine line: the page's entry must read it.
  driver_.window = std::make_unique<MainWindow>(Desktop(prefs), testing::built_cli_program());
  driver_.window->show();
  ASSERT_TRUE(driver_.click(QStringLiteral("nav.models")));

  const auto machine = read_device_summary();
  ASSERT_TRUE(machine.has_value()) << "this machine has a name and a memory size";
  const QString machine_line = QString::fromStdString(machine->first + " · " + machine->second);
  auto* header = driver_.find<PageHeaderBlock>(QStringLiteral("page-models-header"));
  ASSERT_NE(header, nullptr);
  auto* badge = driver_.find<QWidget>(QStringLiteral("import-open"))->findChild<PillBadge*>();
  ASSERT_NE(badge, nullptr);
  const QString memory_line = tr_key("models.mine.mem_typical", {{"size", "512MB"}});
  EXPECT_TRUE(wait_until(
      [&] {
        driver_.settle();
        return header->subtitle()->full_text() == machine_line && badge->isVisible() && badge->text() == "1" &&
               label_shows(memory_line);
      },
      std::chrono::seconds(60)))
      << "machine line: " << header->subtitle()->full_text().toStdString()
      << "; badge: " << (badge->isVisible() ? badge->text().toStdString() : "hidden")
      << "; candidates: " << driver_.state().imports.import_candidates.size()
      << "; memory figures: " << driver_.state().engine.model_memory_medians.size();
  EXPECT_FALSE(driver_.state().imports.import_panel_open) << "the scan ran without the panel";

  // A second visit scans no more: the badge keeps its count.
  ASSERT_TRUE(driver_.click(QStringLiteral("nav.engine")));
  ASSERT_TRUE(driver_.click(QStringLiteral("nav.models")));
  EXPECT_FALSE(driver_.state().imports.import_busy) << "the first visit's scan is not run again";
}

// The in-use pill of the chat model opens Chat with the past conversations
// listed again, as the sidebar would.
TEST_F(DesktopModelsPageEntryProcess, TheInUsePillOpensChatWithItsConversationsListed) {
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinya", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}, true, false, true}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  DesktopPrefs prefs;
  prefs.model_overrides["chat"] = "tinya-v1";
  driver_.window = std::make_unique<MainWindow>(Desktop(prefs), testing::built_cli_program());
  driver_.window->show();
  ASSERT_TRUE(driver_.click(QStringLiteral("nav.models")));
  const QString pill = QStringLiteral("inuse-mine-chat-tinya-v1");
  ASSERT_TRUE(wait_until(
      [&] {
        driver_.settle();
        return driver_.shown(pill) != nullptr;
      },
      std::chrono::seconds(60)));
  // A conversation stored since the lists were last read.
  ASSERT_TRUE(record_conversation_turn(std::nullopt, "chat", "tinya-v1", "question", "answer").has_value());
  ASSERT_TRUE(driver_.state().workspace.chat_history.empty());

  ASSERT_TRUE(driver_.click(pill));
  EXPECT_EQ(driver_.state().page, DesktopPage::capability(CapabilityTab::Chat));
  EXPECT_TRUE(wait_until([&] { return driver_.state().workspace.chat_history.size() == 1; }))
      << "the chat history is read again";
}

TEST_F(DesktopModelsPageEntryProcess, AnImportedChatModelChosenBeforeARestartIsStillChosenAfterIt) {
  const fs::path picked = home_.path() / "picked/mine-Q4_K_M.gguf";
  fs::create_directories(picked.parent_path());
  fs::copy_file(ardvex::testing::tiny_chat_model(), picked);
  ASSERT_TRUE(run_cli_checked({"import", "add", picked.string()}).has_value());
  const std::vector<OwnModelView> imported = query_imported_models_json().value_or(std::vector<OwnModelView>{});
  ASSERT_EQ(imported.size(), 1u);
  // The choice the desktop saved before it was closed.
  DesktopPrefs prefs;
  prefs.model_overrides["chat"] = imported[0].path;
  save_desktop_prefs(testing::built_cli_program(), prefs);

  driver_.window = run_desktop_app(*qApp, testing::built_cli_program());
  ASSERT_TRUE(wait_until(
      [&] {
        return model_for_capability(driver_.state(), CapabilityKind::Chat) == imported[0].path &&
               driver_.state().engine.ready_capability_count >= 1;
      },
      std::chrono::seconds(60)))
      << "chat runs " << model_for_capability(driver_.state(), CapabilityKind::Chat);
  driver_.update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
  auto* line = driver_.shown<EllipsisLabel>(QStringLiteral("cap-model-line"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->full_text().contains(QString::fromStdString(imported[0].name))) << line->full_text().toStdString();
}

}  // namespace
}  // namespace ardvex::desktop
