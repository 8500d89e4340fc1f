// The platform save dialog as the subtitle export opens it: a name typed
// without an extension gets ".srt" before the dialog checks for an
// existing file, so replacing notes.srt is asked about first.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <fstream>

#include "app/desktop_host.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "support.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopSubtitleExport, SaveDialogAsksBeforeReplacingAnSrtTypedWithoutExtension) {
  ardvex::testing::TempDir dir;
  std::ofstream(dir.path() / "notes.srt") << "old";
  DesktopHost host = platform_desktop_host({});
  DialogRequest request;
  request.kind = DialogRequest::Kind::SaveFile;
  request.folder = dir.path();
  request.suggested_name = QStringLiteral("talk.srt");
  request.default_suffix = QStringLiteral("srt");

  QString question;
  bool typed = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      question = box->text();
      box->button(QMessageBox::No) ? box->button(QMessageBox::No)->click() : box->reject();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      if (!question.isEmpty()) return dialog->reject();
      if (typed) return;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(QStringLiteral("notes"));
      typed = true;
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }
  });
  driver.start(50);
  std::optional<DialogChoice> answer;
  host.open_dialog(request, [&](DialogChoice choice) { answer = std::move(choice); });
  ASSERT_TRUE(testing::wait_until([&] { return answer.has_value(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(question.contains(QStringLiteral("notes.srt"))) << question.toStdString();
  EXPECT_TRUE(answer->empty()) << "declining to replace saves nothing";
  std::ifstream in(dir.path() / "notes.srt");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "old");
}

}  // namespace
}  // namespace ardvex::desktop
