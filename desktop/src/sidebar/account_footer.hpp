// The sidebar's account footer: avatar initial, name and a summary of plan
// and remaining compute hours; a click opens the account page.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/desktop.hpp"

class QFontMetrics;
class QLabel;

namespace ardvex::desktop {

class UpdateFrame;

struct AccountFooterView {
  QString initial;
  QString name;
  QString summary;
  bool operator==(const AccountFooterView&) const = default;
};

// What the footer shows for an account status, in the current language.
AccountFooterView build_account_footer_view(const std::optional<AccountInfo>& account);
// "pro_plus" → "Pro+", "free" → "Free", "pro" → "Pro", else unchanged.
std::string plan_display_name(std::string_view plan);

// The summary's lines at `width`: the whole text when it fits, else two
// lines broken after its " · " only, so that the hours never part from
// their unit; empty when neither fits (the label then wraps as usual).
QStringList footer_summary_lines(const QString& text, const QFontMetrics& metrics, int width);

// Focusable by Tab; Space or Enter opens the account page like a click.
class AccountFooter : public QFrame {
  Q_OBJECT
 public:
  AccountFooter(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  UpdateFrame& frame_;
  QLabel* avatar_;
  QLabel* name_;  // wraps, never cut
  QLabel* summary_;
};

}  // namespace ardvex::desktop
