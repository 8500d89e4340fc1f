// The file dialogs as the user meets them: each picker offers the kind of
// file it picks before all files, is titled without its button's glyph, and
// Qt's own dialog texts follow the UI language.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QAbstractProxyModel>
#include <QFileDialog>
#include <QFileSystemModel>
#include <fstream>
#include <QRegularExpression>
#include <functional>
#include <memory>

#include "app/appearance.hpp"
#include "app/desktop_host.hpp"
#include "app/file_filters.hpp"
#include "app/finetune_ops/finetune_jobs.hpp"
#include "app/import_ops/import_operations.hpp"
#include "app/ocr_run.hpp"
#include "app/subtitle_export.hpp"
#include "app/transcription_run.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/qt_translations.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopFileDialogs, EachPickerOffersItsKindFirstAndATitleWithoutTheButtonGlyph) {
  struct Case {
    const char* picker;
    std::function<void(Frame&)> open;
    std::string_view filter_key;
    std::string_view pattern;  // one the first filter holds
  };
  const auto with_media_models = [](Frame& f) {
    f.state().library.models = {{.id = "speech", .category = "asr"}, {.id = "reader", .category = "ocr"}};
    for (ModelEntryView& m : f.state().library.models) m.ready = true;
    f.state().library.installed_model_ids = {"speech", "reader"};
  };
  const Case cases[] = {
      {"transcription", start_transcription, "app.filter.audio", "*.m4a"},
      {"OCR", start_ocr, "app.filter.image", "*.PNG"},
      {"import", browse_import_files, "app.filter.gguf", "*.gguf"},
      {"fine-tuning data", pick_finetune_data_files, "app.filter.data", "*.tsv"},
      {"subtitles",
       [](Frame& f) {
         f.state().workspace.transcript_words = {{"a", std::nullopt, 0, 1}};
         export_subtitles(f);
       },
       "app.filter.subtitles", "*.vtt"},
  };
  for (const char* lang : {"zh", "en"}) {
    set_ui_language(lang);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lang) + " " + c.picker);
      std::optional<DialogRequest> seen;
      DesktopHost host;
      host.open_dialog = [&](const DialogRequest& request, std::function<void(DialogChoice)> done) {
        seen = request;
        done({});
      };
      UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
      frame.update(with_media_models);
      frame.update(c.open);
      ASSERT_TRUE(seen.has_value());
      const QStringList filters = seen->filter.split(QStringLiteral(";;"));
      ASSERT_EQ(filters.size(), 2);
      EXPECT_TRUE(filters[0].startsWith(tr_key(c.filter_key) + QStringLiteral(" ("))) << filters[0].toStdString();
      EXPECT_TRUE(filters[0].split(QRegularExpression(QStringLiteral("[ ()]"))).contains(to_qstring(c.pattern)))
          << filters[0].toStdString();
      EXPECT_EQ(filters[1], tr_key("app.filter.all") + QStringLiteral(" (*)"));
      EXPECT_TRUE(seen->title.isEmpty() || seen->title.front().isLetterOrNumber()) << seen->title.toStdString();
    }
  }
  set_ui_language("zh");
}

// The list of Qt's dialog names a folder's and a file's type and writes
// sizes and dates in the UI's language, whatever the environment's locale.
TEST(DesktopFileDialogs, TheFileListSaysSizesTypesAndDatesInTheUiLanguage) {
  ardvex::testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "录音");
  std::ofstream(dir.path() / "meeting.wav") << "RIFF";
  std::ofstream(dir.path() / "README") << "x";
  struct Case {
    const char* lang;
    QLocale locale;
    QString folder;
    QString wav;
    QString plain;
  };
  const Case cases[] = {
      {"zh", QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("文件夹"), QStringLiteral("wav 文件"),
       QStringLiteral("文件")},
      {"en", QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Folder"), QStringLiteral("wav File"),
       QStringLiteral("File")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    set_ui_language(c.lang);
    DialogRequest request{.kind = DialogRequest::Kind::OpenFile, .title = QStringLiteral("t"), .folder = dir.path()};
    const std::unique_ptr<QFileDialog> dialog(make_file_dialog(request, nullptr));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    QAbstractItemModel* list = dialog->proxyModel();
    ASSERT_NE(list, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(qobject_cast<QAbstractProxyModel*>(list)->sourceModel());
    ASSERT_NE(files, nullptr);
    const auto row_of = [&](const char* name) {
      return qobject_cast<QAbstractProxyModel*>(list)->mapFromSource(
          files->index(QString::fromStdString((dir.path() / name).string())));
    };
    ASSERT_TRUE(testing::wait_until([&] { return row_of("meeting.wav").isValid() && row_of("录音").isValid(); }));
    const auto cell = [&](const char* name, int column) {
      return list->index(row_of(name).row(), column, row_of(name).parent()).data().toString();
    };
    ASSERT_TRUE(testing::wait_until([&] { return !cell("meeting.wav", 2).isEmpty(); }));
    EXPECT_EQ(cell("录音", 2), c.folder);
    EXPECT_EQ(cell("meeting.wav", 2), c.wav);
    EXPECT_EQ(cell("README", 2), c.plain);
    const QDateTime modified = QFileInfo(QString::fromStdString((dir.path() / "meeting.wav").string())).lastModified();
    EXPECT_EQ(cell("meeting.wav", 3), c.locale.toString(modified, QLocale::ShortFormat));
    EXPECT_EQ(cell("meeting.wav", 1), c.locale.formattedDataSize(4));
    EXPECT_TRUE(cell("录音", 1).isEmpty()) << "a folder has no size";
  }
  set_ui_language("zh");
}

// Qt's own texts follow a language chosen on the settings page.
TEST(DesktopFileDialogs, QtsOwnTextsFollowTheChosenLanguage) {
  ardvex::testing::TempHome home;
  MainWindow window(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
  const auto qt_open = [] { return QCoreApplication::translate("QFileDialog", "Open"); };
  window.frame().update([](Frame& f) { apply_language_choice(f, "en"); });
  EXPECT_EQ(qt_open(), QStringLiteral("Open"));
  window.frame().update([](Frame& f) { apply_language_choice(f, "zh"); });
  EXPECT_NE(qt_open(), QStringLiteral("Open")) << "Qt's Chinese catalogue is loaded";
  const std::unique_ptr<QFileDialog> dialog(make_file_dialog(audio_file_request(), &window));
  EXPECT_EQ(dialog->windowTitle(), dialog_title("cap.asr.btn"));
  window.frame().update([](Frame& f) { apply_language_choice(f, "en"); });
  EXPECT_EQ(qt_open(), QStringLiteral("Open"));
  set_ui_language("zh");
  install_qt_translations(*QCoreApplication::instance(), "en");
}

}  // namespace
}  // namespace ardvex::desktop
