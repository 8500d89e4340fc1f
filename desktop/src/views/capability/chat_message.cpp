#include "views/capability/chat_message.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <cmath>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "app/capability_workspace.hpp"
#include "app/chat_markdown.hpp"
#include "app/copy_feedback.hpp"
#include "app/desktop.hpp"
#include "app/conversation_run.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "views/capability/workspace_controls.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kMessageMaxWidthPx = 560;
constexpr int kReasoningMaxHeightPx = 220;

QString message_rules() {
  QString s = QStringLiteral(
                  "*[ui=\"msg-user\"] { background: %1; border-radius: 12px; }\n"
                  "*[ui=\"msg-answer\"] { background: %2; border-radius: 12px; }\n"
                  "*[ui=\"msg-md\"] { background: transparent; border: none; padding: 0; font-size: %3px; "
                  "color: %4; }\n"
                  "*[ui=\"msg-md\"][tone=\"on-accent\"] { color: %5; }\n")
                  .arg(css(fill::accent_gradient_fill()), css(role::panel_bg))
                  .arg(kTextSm)
                  .arg(css(role::ink), css(role::on_accent));
  s += QStringLiteral(
           "*[ui=\"think-hdr\"] { background: transparent; border: none; border-radius: 8px; padding: 3px 8px; "
           "font-size: %1px; font-weight: 700; color: %2; text-align: left; }\n"
           "*[ui=\"think-body\"] { background: transparent; border: none; border-left: 2px solid %3; }\n"
           "*[ui=\"think-line\"] { font-size: %1px; color: %4; }\n"
           "*[ui=\"msg-end\"] { font-size: %1px; color: %2; }\n"
           "*[ui=\"msg-end\"][tone=\"warning\"] { color: %5; }\n")
           .arg(kTextXs)
           .arg(css(role::ink_muted), css(role::accent_soft), css(role::group_label), css(role::warning));
  return s;
}
const RegisterStyleFragment kChatMessageStyle{StyleRank::Page, "capability-chat-message", message_rules};

// Fenced code inside a bubble keeps the ink colour even on the accent.
QString code_block_sheet() {
  return QStringLiteral("pre, code { color: %1; }").arg(css(role::ink));
}

}  // namespace

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
  setProperty("ui", QStringLiteral("msg-md"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  document()->setDocumentMargin(0);
}

bool MarkdownView::set_markdown(const std::string& text) {
  if (text == markdown_ && !document()->isEmpty()) return false;
  markdown_ = text;
  document()->setDefaultStyleSheet(code_block_sheet());
  document()->setMarkdown(to_qstring(text), QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                            QTextDocument::MarkdownNoHTML));
  // Markdown import cannot carry HTML, but it can carry image and link
  // targets: neither is followed (loadResource below answers nothing).
  fit_height();
  return true;
}

void MarkdownView::restyle() {
  const std::string text = std::move(markdown_);
  markdown_.clear();
  document()->clear();
  set_markdown(text);
}

QVariant MarkdownView::loadResource(int, const QUrl&) {
  return {};
}

QSize MarkdownView::sizeHint() const {
  return {std::max(static_cast<int>(document()->idealWidth()) + 2, asked_width_), height()};
}

QSize MarkdownView::minimumSizeHint() const {
  return {0, height()};
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  fit_height();
}

void MarkdownView::keyPressEvent(QKeyEvent* event) {
  const bool moves_page = event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                          event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
  if (moves_page && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    event->ignore();
    return;
  }
  QTextBrowser::keyPressEvent(event);
}

void MarkdownView::fit_height() {
  document()->setTextWidth(viewport()->width());
  const int wanted = static_cast<int>(std::ceil(document()->size().height()));
  if (height() != wanted) setFixedHeight(std::max(wanted, fontMetrics().height()));
}

MessageHeightGuess::MessageHeightGuess() {
  QFont text = QApplication::font();
  text.setPixelSize(kTextSm);
  const QFontMetrics metrics(text);
  line_ = metrics.lineSpacing();
  narrow_ = std::max(metrics.averageCharWidth(), 1);
  wide_ = std::max(metrics.horizontalAdvance(QChar(0x4E2D)), narrow_);
  QFont small = text;
  small.setPixelSize(kTextXs);
  small_line_ = QFontMetrics(small).lineSpacing();
}

// Lines of `text` wrapped at `text_width`, each line of the source a block
// of its own; blank lines take no room (a paragraph's own margins stand for
// them), a code fence a line and a half (a code block's margins).
int MessageHeightGuess::text_lines(std::string_view text, int text_width) const {
  int halves = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    int width = 0;
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 || (byte >= 0xC0 && byte < 0xE0))
        width += narrow_;
      else if (byte >= 0xE0)
        width += wide_;  // CJK, emoji: a lead byte of three or four
    }
    halves += line.starts_with("```") ? 3 : 2 * ((width + text_width - 1) / text_width);
    start = end + 1;
  }
  return std::max(1, (halves + 1) / 2);
}

int MessageHeightGuess::operator()(ChatRole role, std::string_view content, bool marked, bool show_copy,
                                   int list_width) const {
  const int column = list_width > 0 ? std::min(list_width, kMessageMaxWidthPx) : kMessageMaxWidthPx;
  const int text_width = std::max(column - 2 * kRemPx - 4, 4 * wide_);
  const int gap = kRemPx / 4;
  const int copy_row = small_line_ + 12;
  if (role == ChatRole::User)
    return text_lines(content, text_width) * line_ + kRemPx + (show_copy ? gap + copy_row : 0);
  const ReasoningSplit split = split_reasoning(content);
  int height = 0;
  const auto add = [&](int part) { height += (height > 0 ? gap : 0) + part; };
  if (split.reasoning) add(small_line_ + 6);
  if (!split.answer.empty()) {
    add(text_lines(split.answer, text_width) * line_ + kRemPx);
    if (show_copy) add(copy_row);
  }
  if (marked) add(small_line_ + 4);
  return std::max(height, line_);
}

void attach_copy_menu(QWidget* widget, UpdateFrame& frame, std::function<std::string()> text) {
  widget->setContextMenuPolicy(Qt::CustomContextMenu);
  QPointer<UpdateFrame> weak(&frame);
  QObject::connect(widget, &QWidget::customContextMenuRequested, widget,
                   [widget, weak, text = std::move(text)](const QPoint& at) {
                     auto* menu = new QMenu(widget);
                     menu->setObjectName(QStringLiteral("copy-menu"));
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     QAction* copy = menu->addAction(control_text(tr_key("cap.ctx.copy")));
                     // The copy runs after the menu's own event has been handled.
                     QObject::connect(copy, &QAction::triggered, widget,
                                      [weak, text] { copy_text_action(weak, text()); });
                     menu->popup(widget->mapToGlobal(at));
                   });
}

ChatMessageView::ChatMessageView(UpdateFrame& frame, std::string prefix, std::size_t index, QWidget* parent)
    : QWidget(parent),
      frame_(frame),
      reasoning_id_(prefix + "-think-" + std::to_string(index)),
      column_(new QWidget),
      user_bubble_(new QFrame),
      user_text_(new MarkdownView),
      think_header_(new QPushButton),
      think_body_(new QScrollArea),
      think_lines_(nullptr),
      answer_bubble_(new QFrame),
      answer_text_(new MarkdownView) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(column_);
  column_->setMaximumWidth(kMessageMaxWidthPx);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx / 4);

  const auto bubble_layout = [](QFrame* bubble, const char* ui, MarkdownView* text) {
    bubble->setProperty("ui", QString::fromLatin1(ui));
    bubble->setAttribute(Qt::WA_StyledBackground);
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(kRemPx, kRemPx / 2, kRemPx, kRemPx / 2);
    inner->addWidget(text);
  };
  user_text_->setObjectName(QStringLiteral("chat-umsg-%1").arg(index));
  user_text_->setProperty("tone", QStringLiteral("on-accent"));
  bubble_layout(user_bubble_, "msg-user", user_text_);
  answer_text_->setObjectName(QStringLiteral("chat-md-%1").arg(index));
  // The answer bubble spans the column, streaming or not.
  answer_text_->ask_width(kMessageMaxWidthPx);
  bubble_layout(answer_bubble_, "msg-answer", answer_text_);

  think_header_->setObjectName(QStringLiteral("think-hdr-") + to_qstring(reasoning_id_));
  think_header_->setProperty("ui", QStringLiteral("think-hdr"));
  think_header_->setCursor(Qt::PointingHandCursor);
  set_hover_look(think_header_, HoverLook::BgCard);
  connect(think_header_, &QPushButton::clicked, this, [this] {
    frame_.update([key = reasoning_id_](Frame& f) { toggle_reasoning_section(f, key); });
  });
  auto* body = static_cast<QScrollArea*>(think_body_);
  body->setObjectName(QStringLiteral("think-body-") + to_qstring(reasoning_id_));
  body->setProperty("ui", QStringLiteral("think-body"));
  body->setFrameShape(QFrame::NoFrame);
  body->setWidgetResizable(true);
  body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->setMaximumHeight(kReasoningMaxHeightPx);
  auto* lines = new QWidget;
  lines->setAutoFillBackground(false);
  think_lines_ = new QVBoxLayout(lines);
  think_lines_->setContentsMargins(kRemPx * 3 / 4, kRemPx / 4, kRemPx / 2, kRemPx / 4);
  think_lines_->setSpacing(kRemPx / 2);
  body->setWidget(lines);
  body->viewport()->setAutoFillBackground(false);

  copy_ = new CopyButton(to_qstring(prefix + "-msg-copy-" + std::to_string(index)), CopyButton::Look::Message);
  connect(copy_, &QPushButton::clicked, this, [this] {
    const std::string text = role_ == static_cast<int>(ChatRole::User) ? content_ : answer_;
    frame_.update([id = copy_->objectName().toStdString(), text](Frame& f) { show_transient_notice(f, id, text); });
  });

  end_row_ = new QWidget;
  auto* end_row = new QHBoxLayout(end_row_);
  end_row->setContentsMargins(kRemPx / 2, 0, 0, 0);
  end_row->setSpacing(kRemPx / 2);
  end_mark_ = new QLabel;
  end_mark_->setObjectName(to_qstring(prefix + "-msg-end-" + std::to_string(index)));
  end_mark_->setProperty("ui", QStringLiteral("msg-end"));
  end_mark_->setWordWrap(true);
  // Worded and drawn as the message's copy link beside it.
  retry_ = new QPushButton;
  retry_->setObjectName(to_qstring(prefix + "-msg-retry-" + std::to_string(index)));
  retry_->setProperty("ui", QStringLiteral("cap-msg-copy"));
  retry_->setCursor(Qt::PointingHandCursor);
  retry_->setFocusPolicy(Qt::TabFocus);
  set_hover_look(retry_, HoverLook::TextAccentStrong);
  connect(retry_, &QPushButton::clicked, this, [this] { frame_.update(retry_cut_reply); });
  end_row->addWidget(end_mark_, 1);
  end_row->addWidget(retry_);
  end_row_->hide();

  column->addWidget(think_header_, 0, Qt::AlignLeft);
  column->addWidget(think_body_);
  column->addWidget(user_bubble_, 0, Qt::AlignRight);
  column->addWidget(answer_bubble_);
  column->addWidget(end_row_);
  column->addWidget(copy_);

  attach_copy_menu(user_text_, frame, [this] { return content_; });
  attach_copy_menu(answer_text_, frame, [this] { return answer_; });
  attach_copy_menu(think_body_, frame, [this] { return reasoning_; });
}

void ChatMessageView::render(const ChatMessageInput& message, const Desktop& desktop) {
  const int role = message.role == ChatRole::User ? 1 : 0;
  const bool theme_changed = light_ != light_theme();
  if (role != role_) {
    role_ = role;
    // A user bubble stands at the right edge and shrinks to its text; an
    // answer takes the width at the left edge.
    layout()->setAlignment(column_, role == 1 ? Qt::AlignRight : Qt::AlignLeft);
    column_->setSizePolicy(role == 1 ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Preferred);
    static_cast<QVBoxLayout*>(column_->layout())->setAlignment(copy_, role == 1 ? Qt::AlignRight : Qt::AlignLeft);
    content_.clear();
    user_text_->set_markdown({});
    answer_text_->set_markdown({});
  }
  light_ = light_theme();
  copy_->setVisible(message.show_copy);
  if (message.show_copy) copy_->render(desktop);
  if (role == 1)
    render_user(message, desktop);
  else
    render_assistant(message, desktop);
  if (theme_changed) {
    user_text_->restyle();
    answer_text_->restyle();
  }
}

void ChatMessageView::render_user(const ChatMessageInput& message, const Desktop&) {
  end_row_->hide();
  think_header_->hide();
  think_body_->hide();
  answer_bubble_->hide();
  user_bubble_->show();
  if (message.content == content_ && !user_text_->document()->isEmpty()) return;
  content_ = message.content;
  user_text_->set_markdown(content_);
  // The bubble shrinks to its text, up to the column's width: measured with
  // the document laid out at the widest width, since the ideal width of a
  // document wrapped narrower is that narrower width.
  const int widest = kMessageMaxWidthPx - 2 * kRemPx;
  user_text_->document()->setTextWidth(widest);
  const int ideal = static_cast<int>(std::ceil(user_text_->document()->idealWidth()));
  user_text_->setFixedWidth(std::min(ideal + 4, widest));
}

void ChatMessageView::render_assistant(const ChatMessageInput& message, const Desktop& desktop) {
  user_bubble_->hide();
  if (message.content != content_ || answer_text_->document()->isEmpty()) {
    content_ = message.content;
    ReasoningSplit split = split_reasoning(content_);
    answer_ = std::move(split.answer);
    reasoning_ = split.reasoning.value_or(std::string());
    if (!answer_.empty()) answer_text_->set_markdown(fence_display_math(answer_));
  }
  const bool has_reasoning = !reasoning_.empty();
  const bool expanded = has_reasoning && desktop.workspace.expanded_reasoning.contains(reasoning_id_);
  think_header_->setVisible(has_reasoning);
  if (has_reasoning)
    set_button_text(think_header_, QString::fromUtf8(expanded ? "▾  " : "▸  ") + tr_key("cap.chat.reasoning"));
  think_body_->setVisible(expanded);
  if (expanded) set_reasoning_lines(reasoning_);
  // A block opened again starts at its top; while it stays open its place
  // survives every redraw.
  if (expanded && !reasoning_open_) static_cast<QScrollArea*>(think_body_)->verticalScrollBar()->setValue(0);
  reasoning_open_ = expanded;
  answer_bubble_->setVisible(!answer_.empty());
  copy_->setVisible(message.show_copy && !answer_.empty());
  end_row_->setVisible(message.end != ReplyEnd::Whole);
  if (message.end == ReplyEnd::Whole) return;
  const bool cut = message.end == ReplyEnd::Cut;
  set_style_property(end_mark_, "tone", cut ? QStringLiteral("warning") : QString());
  set_label_text(end_mark_, cut ? QStringLiteral("⚠ ") + to_qstring(message.cut_reason) : tr_key("cap.chat.stopped"));
  retry_->setVisible(cut && message.offer_retry);
  set_button_text(retry_, tr_key("cap.chat.retry"));
}

void ChatMessageView::set_reasoning_lines(const std::string& reasoning) {
  const std::vector<std::string_view> lines = reasoning_lines(reasoning);
  // Rows are rebuilt only when their count changes; texts are set in place.
  while (think_lines_->count() > static_cast<int>(lines.size())) {
    QLayoutItem* item = think_lines_->takeAt(think_lines_->count() - 1);
    delete item->widget();
    delete item;
  }
  while (think_lines_->count() < static_cast<int>(lines.size())) {
    auto* line = new QLabel;
    line->setProperty("ui", QStringLiteral("think-line"));
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    think_lines_->addWidget(line);
  }
  for (std::size_t i = 0; i < lines.size(); ++i)
    set_label_text(static_cast<QLabel*>(think_lines_->itemAt(static_cast<int>(i))->widget()), to_qstring(lines[i]));
}

}  // namespace ardvex::desktop
