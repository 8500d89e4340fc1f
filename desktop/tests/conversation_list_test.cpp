// A long stored chat in a real window, offscreen: it opens at its last
// message with only the messages near the view built, and keeps what the
// list does for a short one: reasoning blocks that open, the marks under a
// stopped reply, a streamed reply followed to its end, and rows that stay
// where they stand on the screen while the rows above them are measured.
// Held page keys over it leave the event loop free between rows, and the
// keys reach the list from a message's text too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChildEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/conversation_history.hpp"
#include "app/conversation_run.hpp"
#include "app/navigation.hpp"
#include "ardvex/history/store.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/lazy_rows.hpp"
#include "views/capability/chat_message.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

using testing::wait_until;

constexpr int kTurns = 300;  // 600 messages

std::string question(int turn) {
  return "question " + std::to_string(turn) + ": why does the build fail on the second run?";
}

// Every third reply reasons first; headings and code make the real heights
// differ from the guessed ones.
std::string reply(int turn) {
  std::string text;
  if (turn % 3 == 0) text += "<think>plan for " + std::to_string(turn) + "\nsecond step</think>";
  text +=
      "# Answer " + std::to_string(turn) + "\n\n## Why\n\nThe cache keeps an old object file, so the link ";
  text += "picks the stale symbol.\n\n```sh\nrm -rf build/cache\n```\n\n答案：清掉缓存再构建。";
  return text;
}

class DesktopConversationList : public ::testing::Test, protected testing::WindowDriver {
 protected:
  void SetUp() override {
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
    // One store open for all the turns; the desktop's reader opens the file
    // as written.
    auto store = history::open_history_store();
    ASSERT_TRUE(store.has_value()) << store.error().context;
    std::optional<std::int64_t> session;
    for (int turn = 0; turn < kTurns; ++turn) {
      history::HistoryRunInput run;
      if (session)
        run.session = history::ExistingSession{*session};
      else
        run.session = history::NewSession{"chat", std::nullopt, history::JsonValue::object()};
      run.model_id = "m";
      run.inputs.push_back({"text", history::TextSource{question(turn)}, nullptr});
      run.outputs.push_back({"text", history::TextSource{reply(turn)}, nullptr});
      const auto written = history::append_history_run(*store, run);
      ASSERT_TRUE(written.has_value()) << written.error().context;
      session = *written;
    }
    session_ = *session;
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
    window->resize(1280, 800);
    window->show();
    update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
    list_ = shown<QScrollArea>(QStringLiteral("chat-scroll"));
    ASSERT_NE(list_, nullptr);
  }

  // Opens the stored chat from the history and waits until it stands at
  // its end.
  void open_long_chat() {
    update([this](Frame& f) { open_stored_conversation(f, session_); });
    ASSERT_TRUE(wait_until([&] {
      settle();
      return !state().workspace.chat_busy && state().workspace.chat_messages.size() == 2u * kTurns;
    }));
    ASSERT_TRUE(settled_at_end());
  }

  QScrollBar* bar() { return list_->verticalScrollBar(); }

 public:
  // Whether `id` shows, at least in part, inside the list's view.
  bool in_view_now(const QString& id) { return in_view(id); }

 protected:
  bool in_view(const QString& id) {
    QWidget* w = shown(id);
    if (!w) return false;
    const QRect view = list_->viewport()->rect();
    const QRect at(w->mapTo(list_->viewport(), QPoint(0, 0)), w->size());
    return view.intersects(at);
  }

  // The list waits at the end of its range with the answer `last` (by
  // default the last message's) in view.
  bool settled_at_end(QString last = {}) {
    if (last.isEmpty()) last = QStringLiteral("chat-md-%1").arg(state().workspace.chat_messages.size() - 1);
    return wait_until([&] {
      settle();
      return bar()->maximum() > 0 && bar()->value() == bar()->maximum() && in_view(last);
    });
  }

  int built_messages() {
    const auto rows = window->findChildren<ChatMessageView*>();
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](QWidget* w) { return !w->isHidden(); }));
  }

  ardvex::testing::TempHome home_;
  std::int64_t session_ = 0;
  QScrollArea* list_ = nullptr;
};

TEST_F(DesktopConversationList, ALongChatOpensAtItsLastMessageWithOnlyTheRowsNearTheViewBuilt) {
  open_long_chat();
  EXPECT_LT(built_messages(), 60) << "of " << 2 * kTurns << " messages";
  EXPECT_TRUE(in_view(QStringLiteral("chat-umsg-%1").arg(2 * kTurns - 2)));

  // The first messages come into view when the list is scrolled to its top.
  bar()->setValue(0);
  ASSERT_TRUE(wait_until([&] {
    settle();
    return in_view(QStringLiteral("chat-umsg-0"));
  }));
  EXPECT_EQ(shown(QStringLiteral("chat-md-%1").arg(2 * kTurns - 1)), nullptr) << "the far end was let go";
  EXPECT_LT(built_messages(), 60);
  ASSERT_NE(shown(QStringLiteral("think-hdr-chat-think-1")), nullptr) << "the first reply reasons";

  bar()->setValue(bar()->maximum());
  EXPECT_TRUE(settled_at_end());
}

TEST_F(DesktopConversationList, AnOpenedChatKeepsItsReasoningBlocksMarksAndStreaming) {
  open_long_chat();
  const int reasoned = 2 * 297 + 1;  // the last reply that reasons, near the end
  const QString header = QStringLiteral("think-hdr-chat-think-%1").arg(reasoned);
  const QString body = QStringLiteral("think-body-chat-think-%1").arg(reasoned);
  ASSERT_TRUE(wait_until([&] {
    settle();
    return shown(header) != nullptr;
  }));
  EXPECT_EQ(shown(body), nullptr) << "folded until asked";
  ASSERT_TRUE(click(header));
  ASSERT_NE(shown(body), nullptr);
  bool has_line = false;
  for (QLabel* label : shown(body)->findChildren<QLabel*>())
    has_line = has_line || label->text() == "second step";
  EXPECT_TRUE(has_line);

  // A new question and its streamed reply: the list follows the reply.
  update([&](Frame& f) {
    ConversationFields c = conversation_fields(f.state().workspace, Conversation::Chat);
    c.messages.push_back({ChatRole::User, "one more"});
    c.busy = true;
  });
  ReplyRun run{.conversation = Conversation::Chat,
               .generation = state().workspace.chat_generation,
               .model = "m",
               .user_text = "one more"};
  EXPECT_TRUE(settled_at_end(QStringLiteral("chat-md-%1").arg(2 * kTurns + 1)))
      << "the placeholder follows the question";
  for (int piece = 0; piece < 40; ++piece) {
    const std::string text = "a growing line of the reply " + std::to_string(piece) + "\n\n";
    update([&](Frame& f) { apply_reply_event(f, run, ChatStreamDelta{text}); });
  }
  ASSERT_TRUE(settled_at_end()) << "the streamed reply is followed to its end";

  // Stopped: the text stays under its mark, in view at the end.
  update([](Frame& f) { stop_reply(f); });
  const QString mark = QStringLiteral("chat-msg-end-%1").arg(2 * kTurns + 1);
  ASSERT_TRUE(wait_until([&] {
    settle();
    return in_view(mark);
  }));
  EXPECT_EQ(shown<QLabel>(mark)->text(), tr_key("cap.chat.stopped"));
  EXPECT_EQ(bar()->value(), bar()->maximum());
}

// Scrolled up into the chat, rows above the view are built and measured;
// what is in view does not move meanwhile.
TEST_F(DesktopConversationList, RowsInViewKeepTheirPlaceWhileTheRowsAboveAreMeasured) {
  open_long_chat();
  const int step = list_->viewport()->height() / 2;
  const auto y_of = [&](QWidget* row) { return row->mapTo(list_->viewport(), QPoint(0, 0)).y(); };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // The row at the view's top before a scroll up by half a view (the
    // first whose bottom lies below the top: the top may fall in a gap).
    QPointer<QWidget> top_row;
    for (ChatMessageView* row : window->findChildren<ChatMessageView*>())
      if (!row->isHidden() && y_of(row) + row->height() > 0 && (!top_row || y_of(row) < y_of(top_row)))
        top_row = row;
    ASSERT_NE(top_row, nullptr);
    const int before = y_of(top_row);
    bar()->setValue(bar()->value() - step);
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_NE(top_row, nullptr);
    EXPECT_EQ(y_of(top_row), before + step) << "moved by the scroll alone";
  }
}

// A row built as it scrolls into view lays its text out in the list's
// font: its code blocks are as large as the text around them.
TEST_F(DesktopConversationList, ABuiltRowsCodeBlockTakesTheListsFont) {
  open_long_chat();
  auto* answer = shown<QTextBrowser>(QStringLiteral("chat-md-%1").arg(2 * kTurns - 1));
  ASSERT_NE(answer, nullptr);
  std::optional<qreal> text_size;
  std::optional<qreal> code_size;
  for (QTextBlock block = answer->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QFont font = fragment.charFormat().font();
      const qreal size = QFontInfo(font).pointSizeF();
      if (fragment.text().contains(QStringLiteral("rm -rf")))
        code_size = size;
      else if (fragment.text().contains(QStringLiteral("stale symbol")))
        text_size = size;
    }
  }
  ASSERT_TRUE(text_size && code_size);
  EXPECT_NEAR(*code_size, *text_size, 0.5);
}

// Counts the message rows the list builds in each turn of the event loop:
// a zero timer fires once a turn and closes that turn's count.
class RowsBuiltPerTurn : public QObject {
 public:
  explicit RowsBuiltPerTurn(LazyRows* rows) : rows_(rows) {
    rows_->installEventFilter(this);
    connect(&turn_, &QTimer::timeout, this, [this] {
      most_ = std::max(most_, this_turn_);
      this_turn_ = 0;
    });
    turn_.start(0);
  }
  ~RowsBuiltPerTurn() override { rows_->removeEventFilter(this); }
  int most_in_one_turn() const { return std::max(most_, this_turn_); }
  // Every row built since the count began, null once deleted.
  const std::vector<QPointer<ChatMessageView>>& built() const { return built_; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == rows_ && event->type() == QEvent::ChildAdded)
      if (auto* row = qobject_cast<ChatMessageView*>(static_cast<QChildEvent*>(event)->child())) {
        ++this_turn_;
        built_.emplace_back(row);
      }
    return false;
  }

 private:
  QPointer<LazyRows> rows_;
  QTimer turn_;
  int this_turn_ = 0;
  int most_ = 0;
  std::vector<QPointer<ChatMessageView>> built_;
};

class DesktopChatKeys : public DesktopConversationList {
 protected:
  void SetUp() override {
    DesktopConversationList::SetUp();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    open_long_chat();
  }

  LazyRows* rows() { return window->findChild<LazyRows*>(); }

  // A repeat of a held key, posted as the window system queues one.
  static void post_repeat(QWidget* to, Qt::Key key) {
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), true));
  }

  // Runs the loop until nothing in the view is left to build.
  bool view_filled() {
    return wait_until([&] {
      settle();
      const QRect view = list_->viewport()->rect();
      int in_view = 0;
      for (ChatMessageView* row : window->findChildren<ChatMessageView*>())
        if (!row->isHidden() && view.intersects(QRect(row->mapTo(list_->viewport(), QPoint(0, 0)), row->size())))
          ++in_view;
      return in_view > 0 && !rows()->building();
    });
  }
};

// A held key repeats faster than rows are built (about 9 ms each on a
// loaded machine): every repeat is answered, and no turn of the loop
// builds more than one row, which keeps each turn inside a 16 ms frame.
TEST_F(DesktopChatKeys, HeldPageUpLeavesTheLoopATurnBetweenRows) {
  list_->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(view_filled());
  RowsBuiltPerTurn count(rows());
  const int start = bar()->value();
  // The next repeat waits only for the last one to be answered.
  for (int repeat = 0; repeat < 24; ++repeat) {
    const int before = bar()->value();
    post_repeat(list_, Qt::Key_PageUp);
    ASSERT_TRUE(wait_until([&] {
      QCoreApplication::processEvents();
      return bar()->value() < before;
    })) << "repeat " << repeat << " was not answered";
  }
  ASSERT_TRUE(view_filled());
  EXPECT_LE(bar()->value(), start - 16 * bar()->pageStep()) << "each repeat moved the view a page";
  EXPECT_GT(count.built().size(), 1u) << "the pages scrolled into view were built";
  EXPECT_LE(count.most_in_one_turn(), 1) << "rows built in one turn of the loop";
}

// Repeats queued while the loop was busy are answered together, and the
// rows of the pages they scroll past are never built: only those near
// where the view stops.
TEST_F(DesktopChatKeys, QueuedRepeatsSkipThePagesTheyScrollPast) {
  list_->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(view_filled());
  const struct Case {
    Qt::Key key;
    int pages;
  } cases[] = {{Qt::Key_PageUp, 8}, {Qt::Key_PageUp, 3}, {Qt::Key_PageDown, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + (c.key == Qt::Key_PageUp ? " up" : " down"));
    RowsBuiltPerTurn count(rows());
    const int before = bar()->value();
    for (int i = 0; i < c.pages; ++i) post_repeat(list_, c.key);
    ASSERT_TRUE(view_filled());
    const int moved = std::abs(bar()->value() - before);
    EXPECT_GE(moved, c.pages * bar()->pageStep() / 2);
    // Rows are kept up to twice the margin (a view, at least 600 px) from
    // the view; one built for a page passed over lies farther than that.
    const int near = 2 * std::max(list_->viewport()->height(), 600);
    ASSERT_FALSE(count.built().empty());
    for (const QPointer<ChatMessageView>& row : count.built()) {
      ASSERT_NE(row, nullptr) << "a row was built for a page scrolled past, then let go";
      const int top = row->mapTo(list_->viewport(), QPoint(0, 0)).y();
      EXPECT_LT(top, list_->viewport()->height() + near);
      EXPECT_GT(top + row->height(), -near);
    }
  }
}

// A click into a message's text gives it the focus; the keys that move
// through the list still move it, also once that message has scrolled
// far enough to be let go, when the focus goes back to the list.
TEST_F(DesktopChatKeys, PageAndArrowKeysMoveTheListAfterAClickIntoAMessagesText) {
  bar()->setValue(bar()->maximum() / 2);
  ASSERT_TRUE(view_filled());
  QTextBrowser* text = nullptr;
  for (QTextBrowser* t : window->findChildren<QTextBrowser*>())
    if (t->objectName().startsWith(QStringLiteral("chat-md-")) && t->isVisible() &&
        list_->viewport()->rect().contains(QRect(t->mapTo(list_->viewport(), QPoint(0, 0)), t->size()).center()))
      text = t;
  ASSERT_NE(text, nullptr);
  QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_EQ(QApplication::focusWidget(), text) << "the click gave the text the focus";

  const struct Case {
    Qt::Key key;
    int direction;
  } cases[] = {{Qt::Key_PageUp, -1}, {Qt::Key_PageDown, 1}, {Qt::Key_Up, -1}, {Qt::Key_Down, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
    const int before = bar()->value();
    QTest::keyClick(QApplication::focusWidget(), c.key);
    settle();
    EXPECT_EQ((bar()->value() - before > 0) - (bar()->value() - before < 0), c.direction);
  }

  // Far down, the clicked message is let go; the keys keep moving the list.
  QPointer<QTextBrowser> clicked(text);
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    ASSERT_TRUE(view_filled());
  }
  ASSERT_TRUE(wait_until([&] {
    settle();
    return clicked.isNull() || !clicked->isVisible();
  }));
  // Not a control of another message, which would light up as focused by
  // the keys and take Space and Enter.
  ASSERT_EQ(QApplication::focusWidget(), list_)
      << "focus went to " << QApplication::focusWidget()->objectName().toStdString();
  const int before = bar()->value();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
  settle();
  EXPECT_LT(bar()->value(), before);
}

// Opened from the history, a long chat paints its end from the first
// frame: its first messages never show on the way.
TEST_F(DesktopConversationList, AnOpenedChatNeverPaintsItsFirstMessages) {
  struct FirstRowsPainted : QObject {
    DesktopConversationList* test = nullptr;
    int paints = 0;
    QStringList seen;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() != QEvent::Paint) return false;
      ++paints;
      for (int i = 0; i < 6; ++i)
        for (const QString& id : {QStringLiteral("chat-umsg-%1").arg(i), QStringLiteral("chat-md-%1").arg(i)})
          if (test->in_view_now(id)) seen << id;
      return false;
    }
  } painted;
  painted.test = this;
  list_->viewport()->installEventFilter(&painted);
  open_long_chat();
  list_->viewport()->removeEventFilter(&painted);
  EXPECT_GT(painted.paints, 0);
  EXPECT_TRUE(painted.seen.isEmpty()) << painted.seen.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
}  // namespace ardvex::desktop
