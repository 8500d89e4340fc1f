// Small pieces the model dialogs share: text labels in the dialogs' text
// styles, text-like buttons, the tick box, the header with its close mark,
// and a setter that touches a label only when its text changed.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

class QHBoxLayout;

namespace ardvex::desktop {

// Text styles ("ui" values) of the dialogs.
namespace dlg {
inline constexpr const char* kTitle = "dlg-title";      // 1.125 rem bold ink
inline constexpr const char* kSubtitle = "dlg-sub";     // 0.75 rem muted
inline constexpr const char* kBody = "dlg-body";        // 0.875 rem ink
inline constexpr const char* kMuted = "dlg-muted";      // 0.875 rem muted
inline constexpr const char* kSmallMuted = "dlg-small"; // 0.75 rem muted
inline constexpr const char* kWarning = "dlg-warn";     // 0.75 rem orange-red
inline constexpr const char* kNotice = "dlg-note";      // 0.75 rem amber
inline constexpr const char* kAccent = "dlg-accent";    // 0.875 rem accent
inline constexpr const char* kSection = "dlg-section";  // 0.75 rem bold muted
}  // namespace dlg

QLabel* dialog_label(const char* style, QWidget* parent = nullptr);
// A text that acts like a link: muted, pointer cursor, a hover colour.
QPushButton* dialog_link(const QString& element_id, const char* style = dlg::kSmallMuted);
// The "✕" in the top corner.
QPushButton* dialog_close_button(const QString& element_id);
// A bordered button (Cancel, Dismiss all).
QPushButton* dialog_secondary_button(const QString& element_id);
// The 18 px box that shows "✓" when ticked.
QPushButton* tick_box(const QString& element_id);
void set_ticked(QPushButton* box, bool ticked);
// The primary action of a dialog: the live button (carrying the element
// id) while it may be pressed, else the same text greyed out and inert.
class ActionButton : public QWidget {
  Q_OBJECT
 public:
  explicit ActionButton(const QString& element_id, QWidget* parent = nullptr);
  QPushButton* button() const { return live_; }
  void set(const QString& text, bool enabled);

 private:
  QPushButton* live_;
  QPushButton* muted_;
};

void show_text(QLabel* label, const QString& text);
void show_text(QPushButton* button, const QString& text);

}  // namespace ardvex::desktop
