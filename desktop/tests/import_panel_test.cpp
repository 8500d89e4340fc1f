// The import panel and the models page's Import button, driven by their
// controls over fake folders of other tools and the real `ardvex import`.
#include "views/models/import_panel/import_panel.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/import_ops/import_operations.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "common/text_helpers.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "views/models/import_panel/import_button.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

class DesktopImportPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    for (const char* name : {"OLLAMA_MODELS", "HF_HUB_CACHE", "HF_HOME", "MODELSCOPE_CACHE", "ARDVEX_MODELS_DIR"})
      ::unsetenv(name);
    const fs::path model = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
    for (const char* relative : {"One-GGUF/one-Q4_K_M.gguf", "Two-GGUF/two-Q8_0.gguf"}) {
      const fs::path path = home_.path() / ".lmstudio/models/pub" / relative;
      fs::create_directories(path.parent_path());
      fs::copy_file(model, path);
      sources_.push_back(path);
    }
    window_ = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
    window_->show();
  }

  template <class T = QWidget>
  T* find(const QString& id) {
    window_->frame().flush();
    return window_->findChild<T*>(id);
  }
  void click(const QString& id) {
    auto* button = find<QPushButton>(id);
    ASSERT_NE(button, nullptr) << id.toStdString();
    ASSERT_FALSE(button->isHidden()) << id.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  bool scanned() {
    return testing::wait_until(
        [&] {
          const ImportState& imports = window_->frame().state().imports;
          return !imports.import_busy && !imports.import_candidates.empty();
        },
        std::chrono::seconds(30));
  }
  QString candidate_id(const char* prefix, std::size_t index) {
    std::vector<std::string> paths;
    for (const auto& c : window_->frame().state().imports.import_candidates) paths.push_back(c.gguf_path);
    std::sort(paths.begin(), paths.end());
    return QString::fromLatin1(prefix) + QString::fromStdString(paths.at(index));
  }

  ardvex::testing::TempHome home_;
  std::vector<fs::path> sources_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(DesktopImportPanel, TheButtonCountsReadyCandidatesAndOpensThePanel) {
  ImportButton button(window_->frame());
  window_->frame().update([](Frame& f) { start_import_scan(f); });
  ASSERT_TRUE(scanned());
  button.render(window_->frame().state());
  EXPECT_FALSE(button.badge()->isHidden());
  EXPECT_EQ(button.badge()->text(), QStringLiteral("2"));
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_TRUE(window_->frame().state().imports.import_panel_open);
  ASSERT_NE(find(QStringLiteral("import-modal-card")), nullptr);
  button.render(window_->frame().state());
  EXPECT_TRUE(button.badge()->isHidden()) << "no badge while the panel is open";
  // A press inside the card keeps the panel; the scrim around it closes it.
  QTest::mouseClick(find(QStringLiteral("import-modal-card")), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(window_->frame().state().imports.import_panel_open);
  QTest::mouseClick(find(QStringLiteral("import-scrim")), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_FALSE(window_->frame().state().imports.import_panel_open);
}

// The models page's button says "scanning" only while a scan runs for the
// open panel: a scan behind the closed panel is none the user asked for,
// and an import run or a dismissal is other work.
TEST_F(DesktopImportPanel, TheButtonSaysScanningOnlyWhileAScanRunsForTheOpenPanel) {
  window_->frame().update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Models)); });
  ASSERT_TRUE(scanned()) << "the first visit scans";
  auto* button = find(QStringLiteral("import-open"));
  ASSERT_NE(button, nullptr);
  auto* label = button->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  const QString scanning = QStringLiteral("+ ") + tr_key("models.import.scanning");
  const QString plain = QStringLiteral("+ ") + tr_key("models.import.button");
  EXPECT_EQ(label->text(), plain);

  window_->frame().update(start_import_scan);
  find(QStringLiteral("import-open"));
  ASSERT_TRUE(window_->frame().state().imports.import_scanning);
  EXPECT_EQ(label->text(), plain) << "a scan with the panel closed";
  ASSERT_TRUE(scanned());

  window_->frame().update(toggle_import_panel);
  find(QStringLiteral("import-open"));
  ASSERT_TRUE(window_->frame().state().imports.import_scanning);
  EXPECT_EQ(label->text(), scanning) << "the scan the opening started";
  ASSERT_TRUE(scanned()) << "opening the panel scans again";
  find(QStringLiteral("import-open"));
  EXPECT_EQ(label->text(), plain);

  // Dismissing a candidate in the open panel is busy work of another kind.
  window_->frame().update([](Frame& f) {
    spawn_import_ignore_toggle(f, {f.state().imports.import_candidates.front().gguf_path}, true);
  });
  find(QStringLiteral("import-open"));
  ASSERT_TRUE(window_->frame().state().imports.import_busy);
  EXPECT_EQ(label->text(), plain);
  ASSERT_TRUE(testing::wait_until([&] { return !window_->frame().state().imports.import_busy; },
                                  std::chrono::seconds(30)));
  ASSERT_TRUE(testing::wait_for_background_work(window_->frame()));
}

TEST_F(DesktopImportPanel, OneTickedCandidateImportsWithItsProgressLine) {
  window_->frame().update(toggle_import_panel);
  ASSERT_TRUE(scanned());
  click(candidate_id("import-cb-", 0));
  auto* import_do = find<QPushButton>(QStringLiteral("import-do"));
  EXPECT_EQ(import_do->text(), QStringLiteral("Import 1 selected"));
  click(QStringLiteral("import-do"));
  QStringList progress_lines;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        window_->frame().flush();
        for (QLabel* label : window_->findChildren<QLabel*>())
          if (!label->isHidden() && label->text().contains(QStringLiteral("1/1")) &&
              !progress_lines.contains(label->text()))
            progress_lines << label->text();
        return window_->frame().state().imports.import_done_count.has_value();
      },
      std::chrono::seconds(60)));
  EXPECT_FALSE(progress_lines.isEmpty()) << "a per-file progress line showed";
  window_->frame().flush();
  bool done_shown = false;
  for (QLabel* label : window_->findChildren<QLabel*>())
    done_shown = done_shown || (!label->isHidden() && label->text() == QStringLiteral("✓ Imported 1"));
  EXPECT_TRUE(done_shown);
}

TEST_F(DesktopImportPanel, AMoveAsksFirstWithCountAndSize) {
  window_->frame().update(toggle_import_panel);
  ASSERT_TRUE(scanned());
  click(QStringLiteral("import-del-src"));
  click(candidate_id("import-cb-", 0));
  click(candidate_id("import-cb-", 1));
  click(QStringLiteral("import-do"));
  EXPECT_FALSE(window_->frame().state().imports.import_busy) << "nothing runs before the answer";
  const std::string size = format_model_size(2 * fs::file_size(sources_[0]));
  bool asked = false;
  window_->frame().flush();
  for (QLabel* label : window_->findChildren<QLabel*>())
    asked = asked || (!label->isHidden() && label->text().startsWith(QStringLiteral("2 source file(s) (~")) &&
                      label->text().contains(QString::fromStdString(size)));
  EXPECT_TRUE(asked) << size;
  click(QStringLiteral("import-move-no"));
  EXPECT_FALSE(window_->frame().state().imports.import_move_confirm);
  // Unticking the option drops a shown confirmation too.
  click(QStringLiteral("import-do"));
  EXPECT_TRUE(window_->frame().state().imports.import_move_confirm);
  click(QStringLiteral("import-del-src"));
  EXPECT_FALSE(window_->frame().state().imports.import_move_confirm);
}

}  // namespace
}  // namespace ardvex::desktop
