// The chat and code tabs: one panel over two conversations. A toolbar
// (New chat, Clear, History with its popup list), the messages, the row
// that offers to continue a cut reply, and the composer. While a reply
// streams only its own message changes; the list follows the end unless
// the user has scrolled up. Only the messages near the view are built, so
// a stored chat of thousands of messages opens as fast as a short one.
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/conversation_history.hpp"
#include "app/conversation_run.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/utf8.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/box_shadow.hpp"
#include "ui/widgets/shadow.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/lazy_rows.hpp"
#include "views/capability/capability_popup.hpp"
#include "views/capability/capability_tab.hpp"
#include "views/capability/chat_message.hpp"
#include "views/capability/workspace_controls.hpp"
#include "views/state_inputs.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kHistoryWidthPx = 300;
constexpr int kHistoryMaxHeightPx = 320;
constexpr int kHistoryDropPx = 34;  // below the toolbar's top
constexpr std::size_t kHistoryTitleChars = 24;

QString conversation_rules() {
  return QStringLiteral(
             "*[ui=\"convo-empty\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"convo-truncated\"] { font-size: %3px; color: %4; }\n"
             "*[ui=\"convo-history-panel\"] { background: %5; border: 1px solid %6; border-radius: 12px; }\n"
             "*[ui=\"hist-row\"] { background: transparent; border-radius: 7px; }\n"
             "*[ui=\"hist-title\"] { font-size: %1px; color: %7; }\n"
             "*[ui=\"hist-del\"] { background: transparent; border: none; padding: 0 4px; font-size: %3px; "
             "color: %2; }\n"
             "*[ui=\"hist-confirm\"] { font-size: %3px; color: %4; }\n"
             "*[ui=\"chat-scroll\"] { background: transparent; border: none; }\n")
      .arg(kTextSm)
      .arg(css(role::group_label))
      .arg(kTextXs)
      .arg(css(role::warning), css(role::card_bg), css(role::line), css(role::ink));
}
const RegisterStyleFragment kConversationStyle{StyleRank::Page, "capability-conversation", conversation_rules};

// The first 24 characters of a session's title, else of the empty text.
QString history_title(const history::HistorySessionSummary& session) {
  const std::string title =
      session.title && !session.title->empty() ? *session.title : std::string(translate_ui_key("cap.chat.empty"));
  std::size_t end = 0;
  for (std::size_t n = 0; n < kHistoryTitleChars && end < title.size(); ++n)
    end += decode_utf8_lossy(title, end).length;
  return to_qstring(std::string_view(title).substr(0, end));
}

QString session_key(int64_t id) {
  return QString::number(id);
}

// One stored session: its title and "✕"; after "✕", the confirmation.
class HistoryRow : public QFrame {
 public:
  HistoryRow(UpdateFrame& frame, int64_t id) : frame_(frame), id_(id) {
    setObjectName(QStringLiteral("hist-") + session_key(id));
    setProperty("ui", QStringLiteral("hist-row"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    set_hover_look(this, HoverLook::BgPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRemPx * 3 / 4, kRemPx / 2, kRemPx * 3 / 4, kRemPx / 2);
    row->setSpacing(kRemPx / 2);
    title_ = ellipsis_text_flex(QString());
    title_->setProperty("ui", QStringLiteral("hist-title"));
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    confirm_text_ = new QLabel;
    confirm_text_->setProperty("ui", QStringLiteral("hist-confirm"));
    remove_ = small_button(QStringLiteral("hist-del-") + session_key(id), HoverLook::TextWarning);
    set_button_text(remove_, QStringLiteral("✕"));
    confirm_ = small_button(QStringLiteral("hist-del-confirm-") + session_key(id), HoverLook::TextWarning);
    cancel_ = small_button(QStringLiteral("hist-del-cancel-") + session_key(id), HoverLook::TextInk);
    row->addWidget(title_, 1);
    row->addWidget(confirm_text_, 1);
    row->addWidget(remove_);
    row->addWidget(confirm_);
    row->addWidget(cancel_);
    connect(remove_, &QPushButton::clicked, this,
            [this] { frame_.update([id = id_](Frame& f) { request_delete_conversation(f, id); }); });
    connect(confirm_, &QPushButton::clicked, this,
            [this] { frame_.update([id = id_](Frame& f) { delete_stored_conversation(f, id); }); });
    connect(cancel_, &QPushButton::clicked, this, [this] { frame_.update(cancel_delete_conversation); });
  }

  void render(const history::HistorySessionSummary& session, bool confirming) {
    title_->set_full_text(history_title(session));
    remove_->setToolTip(tr_key("cap.convo.tip_delete"));
    title_->setVisible(!confirming);
    remove_->setVisible(!confirming);
    confirm_text_->setVisible(confirming);
    confirm_->setVisible(confirming);
    cancel_->setVisible(confirming);
    if (confirming) {
      set_label_text(confirm_text_, tr_key("cap.convo.confirm_delete"));
      set_button_text(confirm_, tr_key("cap.convo.delete"));
      set_button_text(cancel_, tr_key("cap.model_gate.cancel"));
    }
    confirming_ = confirming;
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QFrame::mouseReleaseEvent(event);
    if (confirming_) return;
    frame_.update([id = id_](Frame& f) { open_stored_conversation(f, id); });
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  QPushButton* small_button(const QString& id, HoverLook hover) {
    auto* button = new QPushButton;
    button->setObjectName(id);
    button->setProperty("ui", QStringLiteral("hist-del"));
    button->setCursor(Qt::PointingHandCursor);
    set_hover_look(button, hover);
    return button;
  }

  UpdateFrame& frame_;
  int64_t id_;
  bool confirming_ = false;
  EllipsisLabel* title_;
  QLabel* confirm_text_;
  QPushButton* remove_;
  QPushButton* confirm_;
  QPushButton* cancel_;
};

class HistoryPanel : public QFrame {
 public:
  explicit HistoryPanel(UpdateFrame& frame)
      : frame_(frame), rows_(new KeyedRows([this](const QString& id) { return make_row(id); })) {
    setObjectName(QStringLiteral("convo-history-panel"));
    setProperty("ui", QStringLiteral("convo-history-panel"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kHistoryWidthPx);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kRemPx / 2, kRemPx / 2, kRemPx / 2, kRemPx / 2);
    empty_ = new QLabel;
    empty_->setProperty("ui", QStringLiteral("convo-empty"));
    empty_->setContentsMargins(kRemPx * 3 / 4, kRemPx / 2, kRemPx * 3 / 4, kRemPx / 2);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_->set_spacing(1);
    scroll_->setWidget(rows_);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(empty_);
    column->addWidget(scroll_);
    shadow_ = new BoxShadow(this, 12);
  }

  void render(const std::vector<history::HistorySessionSummary>& sessions, std::optional<int64_t> confirming) {
    empty_->setVisible(sessions.empty());
    scroll_->setVisible(!sessions.empty());
    set_label_text(empty_, tr_key("cap.convo.history_empty"));
    QStringList ids;
    for (const auto& session : sessions) ids << session_key(session.id);
    rows_->set_keys(ids);
    for (const auto& session : sessions)
      static_cast<HistoryRow*>(rows_->row(session_key(session.id)))->render(session, confirming == session.id);
    shadow_->set_layers({popup_shadow()});
    shadow_->render_theme();
    const int content = sessions.empty() ? empty_->sizeHint().height() : rows_->sizeHint().height();
    setFixedHeight(std::min(kHistoryMaxHeightPx, content + kRemPx + 2));
  }

  // Each opening starts at the newest session: the old scroll position
  // would put an old session under the top row's place.
  void scroll_to_top() { scroll_->verticalScrollBar()->setValue(0); }

 private:
  QWidget* make_row(const QString& id) { return new HistoryRow(frame_, id.toLongLong()); }

  UpdateFrame& frame_;
  QLabel* empty_;
  QScrollArea* scroll_;
  KeyedRows* rows_;
  BoxShadow* shadow_;
};

class ConversationPanel : public CapabilityTabView {
 public:
  ConversationPanel(UpdateFrame& frame, Conversation conversation)
      : frame_(frame), conversation_(conversation), prefix_(conversation_kind(conversation)) {
    setObjectName(QStringLiteral("convo-") + to_qstring(prefix_));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
    column->setSpacing(kRemPx * 3 / 4);

    toolbar_ = new QWidget;
    auto* toolbar = new QHBoxLayout(toolbar_);
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(kRemPx / 2);
    new_ = new ChipButton(QStringLiteral("convo-new"));
    clear_ = new ChipButton(QStringLiteral("convo-clear"));
    history_ = new ChipButton(QStringLiteral("convo-history"));
    toolbar->addWidget(new_);
    toolbar->addWidget(clear_);
    toolbar->addWidget(history_);
    toolbar->addStretch(1);
    column->addWidget(toolbar_);

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("chat-scroll"));
    scroll_->setProperty("ui", QStringLiteral("chat-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list gives up its height first: notices above the chat squeeze
    // it, never the composer out of the window.
    scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* list_column = new QVBoxLayout(list);
    list_column->setContentsMargins(0, 0, 4, 0);
    list_column->setSpacing(kRemPx * 3 / 4);
    empty_ = new QLabel;
    empty_->setProperty("ui", QStringLiteral("convo-empty"));
    messages_ = new LazyRows(
        {.make = [this](std::size_t index) { return new ChatMessageView(frame_, prefix_, index); },
         .fill = [this](QWidget* row,
                        std::size_t index) { fill_message(static_cast<ChatMessageView*>(row), index); },
         .estimate = [this](std::size_t index, int width) { return guess_height(index, width); }},
        scroll_);
    messages_->set_spacing(kRemPx * 3 / 4);
    readouts_ = new SpeedReadouts;
    list_column->addWidget(empty_);
    list_column->addWidget(messages_);
    list_column->addWidget(readouts_);
    list_column->addStretch(1);
    scroll_->setWidget(list);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    truncation_ = new QWidget;
    auto* truncation = new QHBoxLayout(truncation_);
    truncation->setContentsMargins(0, 0, 0, 0);
    truncation->setSpacing(kRemPx * 3 / 4);
    truncated_text_ = new QLabel;
    truncated_text_->setProperty("ui", QStringLiteral("convo-truncated"));
    truncated_text_->setWordWrap(true);
    continue_ = primary_action_button(QStringLiteral("btn-convo-continue"));
    truncation->addWidget(truncated_text_, 1);
    truncation->addWidget(continue_);
    column->addWidget(truncation_);

    auto* composer = new QHBoxLayout;
    composer->setSpacing(kRemPx / 2);
    input_ = create_chat_input(frame, send_chat_input);
    send_ = primary_action_button(QStringLiteral("btn-send"));
    stop_ = primary_action_button(QStringLiteral("btn-convo-stop"));
    composer->addWidget(input_, 1, Qt::AlignTop);
    composer->addWidget(send_, 0, Qt::AlignTop);
    composer->addWidget(stop_, 0, Qt::AlignTop);
    column->addLayout(composer);

    panel_ = new HistoryPanel(frame);
    panel_->hide();

    connect(new_, &QPushButton::clicked, this, [this] { frame_.update(start_new_conversation); });
    connect(clear_, &QPushButton::clicked, this, [this] { frame_.update(clear_conversation); });
    connect(history_, &QPushButton::clicked, this, [this] { frame_.update(toggle_history_panel); });
    connect(continue_, &QPushButton::clicked, this, [this] { frame_.update(continue_chat_reply); });
    connect(send_, &QPushButton::clicked, this, [this] { frame_.update(send_chat_input); });
    connect(stop_, &QPushButton::clicked, this, [this] { frame_.update(stop_reply); });
  }

  ~ConversationPanel() override { delete panel_.data(); }

  void render(const Desktop& desktop) override {
    const WorkspaceState& w = desktop.workspace;
    const ConversationView c = conversation_view(w, conversation_);

    new_->set(tr_key("cap.convo.new"));
    clear_->set(tr_key("cap.convo.clear"));
    history_->set(tr_key("cap.convo.history") + QStringLiteral(" (%1)").arg(c.history.size()));

    empty_->setVisible(c.messages.empty() && !c.busy);
    if (empty_->isVisible()) set_label_text(empty_, tr_key("cap.chat.empty"));
    // Before the rows, so that a chat just opened builds its end, not the
    // rows where the last one was left.
    const bool to_end = w.conversation_scroll_to_end && isVisible();
    if (to_end) messages_->follow_end();
    render_messages(c);
    readouts_->set(c.timings, !c.busy);

    const bool offer_continue =
        c.truncated && !c.busy && !c.messages.empty() && c.messages.back().role == ChatRole::Assistant;
    truncation_->setVisible(offer_continue);
    if (offer_continue) {
      set_label_text(truncated_text_, tr_key("cap.chat.truncated"));
      set_button_text(continue_, tr_key("cap.chat.continue"));
    }
    show_state_text(input_, w.chat_input);
    send_->setVisible(!c.busy);
    stop_->setVisible(c.busy);
    set_button_text(send_, tr_key("cap.btn.send"));
    set_button_text(stop_, tr_key("cap.btn.stop"));

    if (to_end) {
      messages_->follow_end();
      QTimer::singleShot(0, this, [this] {
        frame_.update([](Frame& f) { f.state().workspace.conversation_scroll_to_end = false; });
      });
    }
    render_history(w.history_panel_open && isVisible(), c.history, w.history_delete_confirm);
  }

 private:
  // What a row shows, kept to tell which rows changed since the last render.
  struct ShownRow {
    ChatRole role;
    ReplyEnd end;
    std::string content;
    bool placeholder;
  };

  static bool has_placeholder(const ConversationView& c) {
    return c.busy && !c.messages.empty() && c.messages.back().role == ChatRole::User;
  }

  void render_messages(const ConversationView& c) {
    const std::size_t count = c.messages.size() + (has_placeholder(c) ? 1 : 0);
    const auto row_of = [&c](std::size_t i) {
      if (i < c.messages.size())
        return ShownRow{c.messages[i].role, c.messages[i].end, c.messages[i].content, false};
      return ShownRow{ChatRole::Assistant, ReplyEnd::Whole,
                      std::string(translate_ui_key("cap.chat.thinking")), true};
    };
    // While a reply streams only the last row differs; a session opened
    // differs from its first row.
    const auto unchanged = [&c](const ShownRow& row, std::size_t i) {
      if (i >= c.messages.size()) return row.placeholder;
      const ChatMessage& m = c.messages[i];
      return !row.placeholder && row.role == m.role && row.end == m.end && row.content == m.content;
    };
    std::size_t first_changed = std::min(count, shown_.size());
    for (std::size_t i = 0; i < first_changed; ++i) {
      if (unchanged(shown_[i], i)) continue;
      first_changed = i;
      break;
    }
    shown_.resize(first_changed);
    for (std::size_t i = first_changed; i < count; ++i) shown_.push_back(row_of(i));
    messages_->set_rows(count, first_changed);
  }

  // Row `index` from the state as it stands: a message, or the "Thinking…"
  // placeholder after the last question while the reply is awaited.
  void fill_message(ChatMessageView* row, std::size_t index) const {
    const Desktop& desktop = frame_.state();
    const ConversationView c = conversation_view(desktop.workspace, conversation_);
    if (index < c.messages.size()) {
      const ChatMessage& m = c.messages[index];
      const bool last = index + 1 == c.messages.size();
      row->render({prefix_, index, m.role, m.content, true, m.end, m.cut_reason, last && !c.busy}, desktop);
      return;
    }
    row->render(
        {prefix_, index, ChatRole::Assistant, std::string(translate_ui_key("cap.chat.thinking")), false},
        desktop);
  }

  int guess_height(std::size_t index, int width) const {
    if (index >= shown_.size()) return 1;
    const ShownRow& row = shown_[index];
    return guess_(row.role, row.content, row.end != ReplyEnd::Whole, !row.placeholder, width);
  }

  void render_history(bool open, const std::vector<history::HistorySessionSummary>& sessions,
                      std::optional<int64_t> confirming) {
    if (open) panel_->render(sessions, confirming);
    if (open && !panel_->isVisible()) panel_->scroll_to_top();
    QWidget* surface = show_capability_popup(this, panel_, open, frame_);
    if (surface) panel_->move(toolbar_->mapTo(surface, QPoint(0, kHistoryDropPx)));
  }

  UpdateFrame& frame_;
  Conversation conversation_;
  std::string prefix_;
  QWidget* toolbar_;
  ChipButton* new_;
  ChipButton* clear_;
  ChipButton* history_;
  QScrollArea* scroll_;
  QLabel* empty_;
  LazyRows* messages_;
  std::vector<ShownRow> shown_;
  MessageHeightGuess guess_;
  SpeedReadouts* readouts_;
  QWidget* truncation_;
  QLabel* truncated_text_;
  QPushButton* continue_;
  GrowingTextEdit* input_;
  QPushButton* send_;
  QPushButton* stop_;
  QPointer<HistoryPanel> panel_;
};

CapabilityTabView* build_chat_tab(UpdateFrame& frame) {
  return new ConversationPanel(frame, Conversation::Chat);
}
CapabilityTabView* build_code_tab(UpdateFrame& frame) {
  return new ConversationPanel(frame, Conversation::Code);
}
const RegisterCapabilityTab kChatTab{{CapabilityTab::Chat, build_chat_tab}};
const RegisterCapabilityTab kCodeTab{{CapabilityTab::Code, build_code_tab}};

}  // namespace

}  // namespace ardvex::desktop
