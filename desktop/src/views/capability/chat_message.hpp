// One message of a chat or code conversation: a user bubble on the right,
// or an answer on the left with its reasoning folded above it. Texts render
// as Markdown without HTML, and nothing the model writes can load a
// resource. Every text carries a right-click Copy.
#pragma once

#include <QFrame>
#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <string>
#include <string_view>

#include "serve/chat_payloads.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ardvex::desktop {

class UpdateFrame;
class CopyButton;
struct Desktop;

// A read-only Markdown text that is as tall as its text. Raw HTML in the
// text shows as text; images and links load nothing. Having nothing to
// scroll, it leaves the page and arrow keys to the list around it.
class MarkdownView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit MarkdownView(QWidget* parent = nullptr);
  // Sets the text only when it changed; returns whether it did.
  bool set_markdown(const std::string& text);
  const std::string& markdown() const { return markdown_; }
  // Renders the text again in the current theme's colours.
  void restyle();
  QVariant loadResource(int type, const QUrl& name) override;
  // Asks for `px` of width whatever the text: the width it would take
  // otherwise is the one its text is wrapped at, so a text that grows
  // would stay as narrow as its first words.
  void ask_width(int px) { asked_width_ = px; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fit_height();
  std::string markdown_;
  int asked_width_ = 0;
};

// The Copy menu on `widget`, copying what `text()` returns when chosen.
void attach_copy_menu(QWidget* widget, UpdateFrame& frame, std::function<std::string()> text);

struct ChatMessageInput {
  std::string prefix;  // "chat" or "code"
  std::size_t index = 0;
  ChatRole role = ChatRole::User;
  std::string content;
  bool show_copy = true;
  ReplyEnd end = ReplyEnd::Whole;
  std::string cut_reason;
  bool offer_retry = false;  // a cut last reply while the tab is idle
};

// The height a message is likely to take before its view is built, from
// its text counted in lines of the bubble's width. Markdown is not laid out
// for it, so it is a guess; a built message measures itself.
class MessageHeightGuess {
 public:
  MessageHeightGuess();  // with the application's font at the message text size
  int operator()(ChatRole role, std::string_view content, bool marked, bool show_copy, int list_width) const;

 private:
  int text_lines(std::string_view text, int text_width) const;
  int line_ = 0;
  int small_line_ = 0;
  int narrow_ = 0;
  int wide_ = 0;
};

class ChatMessageView : public QWidget {
  Q_OBJECT
 public:
  // `prefix` and `index` name the message's keyed ids for its lifetime.
  ChatMessageView(UpdateFrame& frame, std::string prefix, std::size_t index, QWidget* parent = nullptr);
  void render(const ChatMessageInput& message, const Desktop& desktop);

 private:
  void render_user(const ChatMessageInput& message, const Desktop& desktop);
  void render_assistant(const ChatMessageInput& message, const Desktop& desktop);
  void set_reasoning_lines(const std::string& reasoning);

  UpdateFrame& frame_;
  std::string reasoning_id_;
  std::string content_;
  int role_ = -1;
  bool light_ = true;
  bool reasoning_open_ = false;  // as the last render left the block
  QWidget* column_;
  QFrame* user_bubble_;
  MarkdownView* user_text_;
  QPushButton* think_header_;
  QWidget* think_body_;
  QVBoxLayout* think_lines_;
  std::string reasoning_;
  QFrame* answer_bubble_;
  MarkdownView* answer_text_;
  std::string answer_;
  CopyButton* copy_ = nullptr;
  // Under a reply that did not end whole: how it ended, and for a cut one
  // the way to ask again.
  QWidget* end_row_ = nullptr;
  QLabel* end_mark_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace ardvex::desktop
