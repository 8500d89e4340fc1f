#include "views/capability/workspace_controls.hpp"

#include <fmt/format.h>

#include <QGraphicsOpacityEffect>
#include <cmath>
#include <limits>

#include "app/copy_feedback.hpp"
#include "app/desktop.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/primary_button.hpp"

namespace ardvex::desktop {

namespace {

QString workspace_control_rules() {
  QString s = QStringLiteral(
                  "*[ui=\"cap-copy\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 11px; "
                  "padding: 8px 16px; font-size: %4px; font-weight: 700; }\n"
                  "*[ui=\"cap-copy\"][copied=\"true\"] { border-color: %5; color: %6; }\n"
                  "*[ui=\"cap-msg-copy\"] { background: transparent; border: none; border-radius: 6px; "
                  "padding: 2px 8px; font-size: %7px; color: %8; }\n"
                  "*[ui=\"cap-msg-copy\"][copied=\"true\"] { color: %6; }\n")
                  .arg(css(role::card_bg), css(role::ink), css(role::line))
                  .arg(kTextSm)
                  .arg(css(role::accent_soft), css(role::accent))
                  .arg(kTextXs)
                  .arg(css(role::group_label));
  s += QStringLiteral(
           "*[ui=\"cap-chip\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 9px; "
           "padding: 5px 12px; font-size: %4px; font-weight: 700; }\n"
           "*[ui=\"cap-chip\"][busy=\"true\"] { color: %5; }\n"
           "*[ui=\"cap-section\"] { font-size: %4px; font-weight: 700; color: %6; }\n"
           "*[ui=\"cap-readout\"] { font-size: %4px; color: %6; }\n"
           "*[ui=\"primary\"][size=\"action\"] { border-radius: 11px; padding: 8px 20px; }\n")
           .arg(css(role::card_bg), css(role::ink), css(role::line))
           .arg(kTextXs)
           .arg(css(role::group_label), css(role::ink_muted));
  return s;
}
const RegisterStyleFragment kWorkspaceControlsStyle{StyleRank::Page, "capability-controls",
                                                    workspace_control_rules};

// One decimal, a tie going to the even digit, of the double the value is.
std::string one_decimal(double value) {
  return fmt::format("{:.1f}", value);
}

}  // namespace

CopyButton::CopyButton(const QString& element_id, Look look, QWidget* parent)
    : QPushButton(parent), look_(look) {
  setObjectName(element_id);
  setProperty("ui", look == Look::Bordered ? QStringLiteral("cap-copy") : QStringLiteral("cap-msg-copy"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  set_hover_look(this, look == Look::Bordered ? HoverLook::BorderAccent : HoverLook::TextAccentStrong);
}

void CopyButton::render(const Desktop& desktop) {
  const bool copied = shows_copied_mark(desktop, objectName().toStdString());
  const char* idle = look_ == Look::Bordered ? "cap.btn.copy" : "cap.convo.copy_msg";
  set_button_text(this, tr_key(copied ? "cap.btn.copied" : idle));
  set_style_property(this, "copied", copied ? QStringLiteral("true") : QStringLiteral("false"));
}

ChipButton::ChipButton(const QString& element_id, QWidget* parent) : QPushButton(parent) {
  setObjectName(element_id);
  setProperty("ui", QStringLiteral("cap-chip"));
  setFocusPolicy(Qt::TabFocus);
  // Idle from the start: `set` changes the look only when busy changes.
  setCursor(Qt::PointingHandCursor);
  set_hover_look(this, HoverLook::BorderAccent);
}

void ChipButton::set(const QString& label, bool busy) {
  set_button_text(this, label);
  set_style_property(this, "busy", busy ? QStringLiteral("true") : QStringLiteral("false"));
  if (isEnabled() == busy) {
    setEnabled(!busy);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    set_hover_look(this, busy ? HoverLook::None : HoverLook::BorderAccent);
    // Half transparent while busy; a busy chip has no hover look, so the
    // opacity is its one effect.
    if (busy) {
      auto* fade = new QGraphicsOpacityEffect(this);
      fade->setOpacity(0.5);
      setGraphicsEffect(fade);
    } else {
      setGraphicsEffect(nullptr);
    }
  }
}

QLabel* section_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("ui", QStringLiteral("cap-section"));
  return label;
}

QPushButton* primary_action_button(const QString& element_id, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(element_id);
  button->setProperty("size", QStringLiteral("action"));
  button->setFocusPolicy(Qt::TabFocus);
  gradient_primary_button(button);
  return button;
}


QString speed_readout_text(const std::optional<ResponseTimings>& timings, bool throughput) {
  if (!timings) return {};
  const double v = timings->decode_tok_per_s.value_or(timings->tok_per_s);
  long long n = 0;
  if (!std::isnan(v)) {
    const double rounded = std::round(v);  // halves away from zero
    if (rounded >= static_cast<double>(std::numeric_limits<long long>::max()))
      n = std::numeric_limits<long long>::max();
    else if (rounded <= static_cast<double>(std::numeric_limits<long long>::min()))
      n = std::numeric_limits<long long>::min();
    else
      n = static_cast<long long>(rounded);
  }
  QStringList parts;
  if (n > 0) {
    const char* key = throughput                      ? "cap.readout.throughput"
                      : timings->decode_tok_per_s ? "cap.readout.tps"
                                                      : "cap.readout.tps_e2e";
    parts << tr_key(key, {{"v", std::to_string(n)}});
  }
  if (!throughput && timings->ttft_ms)
    parts << tr_key("cap.readout.ttft", {{"v", one_decimal(static_cast<double>(*timings->ttft_ms) / 1000.0)}});
  if (timings->load_ms != 0)
    parts << tr_key("cap.readout.load", {{"v", one_decimal(static_cast<double>(timings->load_ms) / 1000.0)}});
  if (parts.isEmpty()) return {};
  return QStringLiteral("· ") + parts.join(QStringLiteral(" · "));
}

SpeedReadouts::SpeedReadouts(QWidget* parent) : QLabel(parent) {
  setProperty("ui", QStringLiteral("cap-readout"));
  hide();
}

void SpeedReadouts::set(const std::optional<ResponseTimings>& timings, bool shown, bool throughput) {
  const QString text = shown ? speed_readout_text(timings, throughput) : QString();
  set_label_text(this, text);
  setVisible(!text.isEmpty());
}

}  // namespace ardvex::desktop
