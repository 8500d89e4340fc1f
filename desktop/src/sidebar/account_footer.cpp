#include "sidebar/account_footer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"

namespace ardvex::desktop {

namespace {
QString footer_rules() {
  return QStringLiteral(
             "*[ui=\"account-footer\"] { background: %1; border: 1px solid %2; border-radius: 13px; }\n"
             "*[ui=\"avatar\"] { background: %3; color: %4; border-radius: 16px; font-size: %5px; "
             "font-weight: 700; }\n"
             "*[ui=\"footer-name\"] { font-size: %5px; font-weight: 700; color: %6; background: "
             "transparent; }\n"
             "*[ui=\"footer-summary\"] { font-size: %7px; font-weight: 500; color: %8; background: "
             "transparent; }\n")
      .arg(css(role::footer_fill), css(role::sidebar_line), css(fill::gold_gradient_fill()),
           css(role::on_accent))
      .arg(kTextSm)
      .arg(css(role::ink))
      .arg(kTextXs)
      .arg(css(role::ink_muted));
}
const RegisterStyleFragment kAccountFooterStyle{StyleRank::Chrome, "account-footer", footer_rules};
}  // namespace

namespace {
const QString kNoInitial = QStringLiteral("·");
constexpr QStringView kSummarySeparator = u" · ";

// The name in as many lines as it takes, broken between two characters
// where the next would not fit: the part of an e-mail before its at sign
// has no spaces to break at, and the name is never cut.
QStringList footer_name_lines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  QString line;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype from = 0;
  for (qsizetype to = graphemes.toNextBoundary(); to != -1; to = graphemes.toNextBoundary()) {
    const QString piece = text.mid(from, to - from);
    from = to;
    if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
      lines << line;
      line.clear();
    }
    line += piece;
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

class FooterNameLabel : public QLabel {
 public:
  FooterNameLabel() {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
  }

  int heightForWidth(int width) const override {
    const QMargins margins = contentsMargins();
    const auto lines = footer_name_lines(text(), fontMetrics(), width - margins.left() - margins.right());
    return static_cast<int>(std::max<qsizetype>(lines.size(), 1)) * fontMetrics().lineSpacing() + margins.top() +
           margins.bottom();
  }
  QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRect area = contentsRect();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QRect line(area.left(), area.top(), area.width(), fontMetrics().lineSpacing());
    for (const QString& text : footer_name_lines(text(), fontMetrics(), area.width())) {
      painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, text);
      line.translate(0, line.height());
    }
  }
};

// Draws its text in the lines `footer_summary_lines` gives; other texts
// (a notice without the separator) wrap as in any label.
class FooterSummaryLabel : public QLabel {
 public:
  FooterSummaryLabel() { setWordWrap(true); }

  int heightForWidth(int width) const override {
    const QMargins margins = contentsMargins();
    const QStringList lines =
        footer_summary_lines(text(), fontMetrics(), width - margins.left() - margins.right());
    if (lines.isEmpty()) return QLabel::heightForWidth(width);
    return static_cast<int>(lines.size()) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect area = contentsRect();
    const QStringList lines = footer_summary_lines(text(), fontMetrics(), area.width());
    if (lines.isEmpty()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QRect line(area.left(), area.top(), area.width(), fontMetrics().lineSpacing());
    for (const QString& text : lines) {
      painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, text);
      line.translate(0, line.height());
    }
  }
};
}  // namespace

QStringList footer_summary_lines(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return {text};
  const qsizetype at = text.indexOf(kSummarySeparator);
  if (at < 0) return {};
  QStringList lines{text.left(at + 2), text.mid(at + kSummarySeparator.size())};
  for (const QString& line : lines)
    if (metrics.horizontalAdvance(line) > width) return {};
  return lines;
}

std::string plan_display_name(std::string_view plan) {
  if (plan == "pro_plus") return "Pro+";
  if (plan == "free") return "Free";
  if (plan == "pro") return "Pro";
  return std::string(plan);
}

AccountFooterView build_account_footer_view(const std::optional<AccountInfo>& account) {
  if (!account) return {kNoInitial, tr_key("account.footer.signin"), tr_key("account.footer.signin_hint")};
  const QString email = to_qstring(account->email);
  AccountFooterView view;
  // Upper-casing by the Unicode rules may give more than one character (ß → SS).
  view.initial = email.isEmpty() ? kNoInitial : email.left(email.at(0).isHighSurrogate() ? 2 : 1).toUpper();
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  view.name = at < 0 ? email : email.left(at);
  if (account->plan && account->available) {
    view.summary =
        tr_key("account.footer.summary", {{"tier", plan_display_name(*account->plan)},
                                          {"credits", fmt::format("{:.2f}", *account->available)}});
  } else {
    view.summary = tr_key("account.offline_notice");
  }
  return view;
}

AccountFooter::AccountFooter(UpdateFrame& frame, QWidget* parent)
    : QFrame(parent),
      frame_(frame),
      avatar_(new QLabel),
      name_(new FooterNameLabel),
      summary_(new FooterSummaryLabel) {
  setObjectName(QStringLiteral("account-footer"));
  setProperty("ui", QStringLiteral("account-footer"));
  setAttribute(Qt::WA_StyledBackground);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  set_hover_look(this, HoverLook::BorderAccent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRemPx / 2, kRemPx / 2, kRemPx / 2, kRemPx / 2);
  row->setSpacing(kRemPx * 3 / 4);
  avatar_->setObjectName(QStringLiteral("account-avatar"));
  avatar_->setProperty("ui", QStringLiteral("avatar"));
  avatar_->setFixedSize(2 * kRemPx, 2 * kRemPx);
  avatar_->setAlignment(Qt::AlignCenter);
  row->addWidget(avatar_, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  name_->setObjectName(QStringLiteral("account-name"));
  name_->setProperty("ui", QStringLiteral("footer-name"));
  summary_->setObjectName(QStringLiteral("account-summary"));
  summary_->setProperty("ui", QStringLiteral("footer-summary"));
  // The summary is short and is never cut: it wraps before the name
  // (which ends in "…") can take its room.
  summary_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  column->addWidget(name_);
  column->addWidget(summary_);
  row->addLayout(column, 1);
}

void AccountFooter::render(const Desktop& desktop) {
  const AccountFooterView view = build_account_footer_view(desktop.account);
  if (avatar_->text() != view.initial) avatar_->setText(view.initial);
  if (name_->text() != view.name) name_->setText(view.name);
  if (summary_->text() != view.summary) summary_->setText(view.summary);
}

void AccountFooter::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    frame_.update([](Frame& f) { open_account_page(f); });
    return;
  }
  QFrame::keyPressEvent(event);
}

void AccountFooter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    frame_.update([](Frame& f) { open_account_page(f); });
  QFrame::mouseReleaseEvent(event);
}

}  // namespace ardvex::desktop
