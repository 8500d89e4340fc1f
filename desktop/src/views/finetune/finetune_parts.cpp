#include "views/finetune/finetune_parts.hpp"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "app/finetune_ops/finetune_steps.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/login_view.hpp"

namespace ardvex::desktop {
namespace {

constexpr ColorPair kCaveatAmber{{0xB4530A}, {0xF0A63C}};

QString px(int value) { return QString::number(value) + QStringLiteral("px"); }
QString rem(int eighths) { return px(kRemPx * eighths / 8); }

// One rule per role; sizes in eighths of a rem.
QString finetune_rules() {
  QString rules;
  const auto text = [&](const char* ui, int size, int weight, const ColorPair& colour) {
    rules += QStringLiteral("*[ui=\"%1\"] { font-size: %2; font-weight: %3; color: %4; background: transparent; "
                            "border: none; padding: 0; text-align: left; }\n")
                 .arg(QLatin1String(ui), rem(size), QString::number(weight), css(colour));
  };
  text("ft-title", 9, 700, role::ink);
  text("ft-heading", 8, 700, role::ink);
  text("ft-section", 7, 700, role::ink);
  text("ft-text", 7, 400, role::ink);
  text("ft-text-strong", 7, 700, role::ink);
  text("ft-muted", 7, 400, role::ink_muted);
  text("ft-muted-strong", 7, 700, role::ink_muted);
  text("ft-small", 6, 400, role::ink_muted);
  text("ft-small-strong", 6, 700, role::ink_muted);
  text("ft-status", 7, 400, role::accent_deep);
  text("ft-cost", 6, 400, role::accent_deep);
  text("ft-done-title", 9, 700, role::accent_deep);
  text("ft-failed-title", 9, 700, role::warning);
  text("ft-error-line", 7, 400, role::warning);
  text("ft-caveat", 6, 400, kCaveatAmber);
  text("ft-link", 7, 400, role::ink_muted);
  text("ft-add", 7, 500, role::accent_deep);
  text("ft-small-link", 6, 500, role::accent_deep);
  rules += QStringLiteral("*[ui=\"ft-section\"] { padding-top: %1; }\n").arg(rem(4));
  rules += QStringLiteral(
               "*[ui=\"ft-secondary\"] { background: %1; border: 1px solid %2; border-radius: 10px; color: %3; "
               "font-size: %4; padding: %5 %6; }\n")
               .arg(css(role::card_bg), css(role::line), css(role::ink_muted), rem(7), rem(4), rem(8));
  rules += QStringLiteral("*[ui=\"primary\"][ft=\"wide\"] { padding: %1 %2; border-radius: 11px; }\n"
                          "*[ui=\"primary\"][ft=\"small\"] { padding: %1 %3; border-radius: 10px; }\n")
               .arg(rem(4), rem(10), rem(8));
  rules += QStringLiteral(
               "*[ui=\"ft-disabled\"] { background: %1; border: 1px solid %2; border-radius: 11px; color: %3; "
               "font-size: %4; padding: %5 %6; }\n")
               .arg(css(role::panel_bg), css(role::line), css(role::ink_muted), rem(7), rem(4), rem(10));
  rules += QStringLiteral("*[ui=\"ft-file-row\"] { background: %1; border: 1px solid %2; border-radius: 10px; }\n")
               .arg(css(role::accent_wash), css(role::line));
  rules += QStringLiteral("*[ui=\"ft-dropzone\"] { background: %1; border: 1px solid %2; border-radius: 12px; }\n")
               .arg(css(role::accent_wash), css(role::accent_soft));
  rules += QStringLiteral("*[ui=\"ft-badge-circle\"] { background: %1; border-radius: 20px; }\n").arg(css(role::card_bg));
  rules += QStringLiteral("*[ui=\"ft-empty-circle\"] { background: %1; border-radius: 28px; }\n")
               .arg(css(role::accent_wash));
  rules += QStringLiteral(
               "*[ui=\"ft-result\"] { background: %1; border: 1px solid %2; border-radius: 11px; }\n"
               "*[ui=\"ft-result\"][ok=\"false\"] { border-color: %3; }\n")
               .arg(css(role::card_bg), css(role::accent_soft), css(role::warning));
  rules += QStringLiteral(
               "*[ui=\"card\"][ft=\"cta\"] { background: %1; border-color: %2; }\n"
               "*[ui=\"card\"][ft=\"current\"] { border-color: %2; }\n"
               "*[ui=\"card\"][ft=\"recipe\"] { border-color: %2; }\n")
               .arg(css(role::accent_wash), css(role::accent_soft));
  rules += QStringLiteral("*[ui=\"ft-step-badge\"] { background: %1; border-radius: 14px; color: %2; font-size: %3; "
                          "font-weight: 700; }\n")
               .arg(css(fill::accent_gradient_fill()), css(role::on_accent), rem(7));
  rules += QStringLiteral("*[ui=\"ft-preview-term\"] { font-size: %1; color: %2; }\n").arg(rem(6), css(role::ink_muted));
  return rules;
}
const RegisterStyleFragment kFinetuneStyle{StyleRank::Page, "page-finetune", finetune_rules};

}  // namespace

// The workspace's own names of the capabilities, so that an English
// heading reads "Make Chat understand you better", not a Chinese name in
// an English sentence.
QString finetune_capability_display_name(std::string_view capability) {
  static constexpr std::array<const char*, 6> kNameKeys = {"cap.name.chat", "cap.name.translate", "cap.name.asr",
                                                            "cap.name.ocr",  "cap.name.search",    "cap.name.code"};
  for (std::size_t i = 0; i < kFinetuneCapabilityOrder.size(); ++i)
    if (kFinetuneCapabilityOrder[i] == capability) return tr_key(kNameKeys[i]);
  return tr_key("finetune.title");
}

QString finetune_hours_text(std::uint64_t charge) {
  return QString::fromStdString(fmt::format("{:.2f}", static_cast<double>(charge) / 1000.0));
}

QString finetune_cost_text(std::uint64_t charge) {
  if (charge == 0) return tr_key("finetune.cost_by_usage");
  return tr_key("finetune.cost_estimate", {{"hours", finetune_hours_text(charge).toStdString()}});
}

QString finetune_recipe_meta(const FinetuneRecipeView& recipe) {
  QStringList parts;
  if (!recipe.eta_text.empty()) parts << QStringLiteral("⏱ ") + QString::fromStdString(recipe.eta_text);
  if (!recipe.data_hint.empty()) parts << QStringLiteral("📊 ") + QString::fromStdString(recipe.data_hint);
  return parts.join(QStringLiteral("   "));
}

FinetuneErrorBanner::FinetuneErrorBanner(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent), frame_(frame), row_(new StatusDotRowWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(row_);
  hide();
}

void FinetuneErrorBanner::render(const std::optional<std::string>& error) {
  setVisible(error.has_value());
  if (!error) return;
  StatusDotRow row;
  row.title = tr_key("finetune.err");
  row.error = true;
  row.with_detail(QString::fromStdString(*error));
  row.with_dismiss(QStringLiteral("ft-err-dismiss"), [this] { frame_.update(dismiss_finetune_error); });
  row_->set(std::move(row));
}

FinetuneSignInCard::FinetuneSignInCard(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent), login_(new LoginView(frame, {"finetune.sign_in_title", "finetune.sign_in_desc"})) {
  setObjectName(QStringLiteral("ft-sign-in"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new CardSurface;
  auto* column = new QVBoxLayout(card);
  const int pad = kRemPx * 3 / 2;
  column->setContentsMargins(pad, pad, pad, pad);
  column->addWidget(login_);
  outer->addWidget(card);
  hide();
}

bool FinetuneSignInCard::render(const Desktop& desktop) {
  const bool shown = finetune_needs_sign_in(desktop);
  setVisible(shown);
  if (shown) login_->render(desktop);
  return shown;
}

QLabel* finetune_label(const char* ui, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setProperty("ui", QString::fromLatin1(ui));
  label->setWordWrap(true);
  return label;
}

void on_click_update(QPushButton* button, UpdateFrame& frame, std::function<void(Frame&)> action) {
  QObject::connect(button, &QPushButton::clicked, button, [&frame, action = std::move(action)] {
    frame.update(action);
  });
}

QPushButton* finetune_link(UpdateFrame& frame, const QString& id, const char* ui,
                           std::function<void(Frame&)> action) {
  auto* link = new QPushButton;
  link->setObjectName(id);
  link->setProperty("ui", QString::fromLatin1(ui));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  const std::string_view role(ui);
  set_hover_look(link, role == "ft-link" ? HoverLook::TextAccentDeep : HoverLook::TextInk);
  on_click_update(link, frame, std::move(action));
  return link;
}

QPushButton* finetune_primary_button(UpdateFrame& frame, const QString& id, std::function<void(Frame&)> action) {
  auto* button = new QPushButton;
  button->setObjectName(id);
  gradient_primary_button(button);
  button->setProperty("ft", QStringLiteral("wide"));
  on_click_update(button, frame, std::move(action));
  return button;
}

QPushButton* finetune_secondary_button(UpdateFrame& frame, const QString& id, std::function<void(Frame&)> action) {
  auto* button = new QPushButton;
  button->setObjectName(id);
  button->setProperty("ui", QStringLiteral("ft-secondary"));
  button->setCursor(Qt::PointingHandCursor);
  set_hover_look(button, HoverLook::WarningTint);
  on_click_update(button, frame, std::move(action));
  return button;
}

void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    if (QLayout* inner = item->layout()) clear_layout(inner);
    delete item;
  }
}

}  // namespace ardvex::desktop
