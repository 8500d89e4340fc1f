// The short report after an export: "Exported to {path}" with links that
// show the file in the file manager and dismiss the row, or the export's
// error after "⚠ " with only the dismiss link. The caller keeps the state
// and says what Dismiss clears; the key only names the two links
// ("reveal-export-<key>", "dismiss-export-<key>").
#pragma once

#include <QFrame>
#include <functional>
#include <string>
#include <variant>

class QLabel;
class QPushButton;

namespace ardvex::desktop {

class EllipsisLabel;

struct ExportedTo {
  std::string path;
};
struct ExportFailed {
  std::string message;
};
using ExportOutcome = std::variant<ExportedTo, ExportFailed>;

class ExportRow : public QFrame {
  Q_OBJECT
 public:
  // `dismiss_key` words the dismiss link: a dialog whose own button reads
  // "Close" gives another, so that no two buttons read alike.
  ExportRow(const QString& key, std::function<void(const std::string& path)> on_reveal,
            std::function<void()> on_dismiss, const char* dismiss_key = "settings.logs.dismiss",
            QWidget* parent = nullptr);
  // Changes only what differs.
  void set(const ExportOutcome& outcome);
  QPushButton* reveal_link() const { return reveal_; }
  QPushButton* dismiss_link() const { return dismiss_; }

 private:
  EllipsisLabel* exported_;
  QLabel* failed_;
  QPushButton* reveal_;
  QPushButton* dismiss_;
  std::string path_;
  const char* dismiss_key_;
};

}  // namespace ardvex::desktop
