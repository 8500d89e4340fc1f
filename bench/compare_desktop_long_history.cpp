// Opening a long stored chat from the history panel: a session of 4,000
// messages (2,000 turns, a third of the replies with reasoning, some with
// code) is written into a real history file in a private HOME, then opened
// in the window. Run
//   QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 build/bin/compare_desktop_long_history [MESSAGES]
// "open" is the longest time the UI thread did not come back to its event
// loop from the click until the list has settled at its last message (a
// 2 ms timer stamps every turn of the loop); "RSS" is the growth of the
// process's resident memory from before the click to after it settled.
// A second row scrolls the list from its end to its top in screen-sized
// steps, as a user dragging through it would. A third holds PageUp from the
// end for HOLD_SECONDS (20 by default, the second argument): the repeats
// come at 25 a second and queue while the UI thread is busy, as a window
// system's do; "updates" are the paints of the list's view.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/conversation_history.hpp"
#include "app/desktop.hpp"
#include "app/navigation.hpp"
#include "ardvex/history/store.hpp"
#include "main/main_window.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"

using namespace ardvex::desktop;

namespace {

double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    settle(5);
  }
  return true;
}

// The longest gap between two turns of the event loop while it runs.
class LoopGapMeter {
 public:
  LoopGapMeter() {
    timer_.setInterval(2);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { stamp(); });
  }
  void start() {
    longest_ms_ = 0;
    clock_.start();
    last_ms_ = 0;
    timer_.start();
  }
  double stop() {
    stamp();
    timer_.stop();
    return longest_ms_;
  }

 private:
  void stamp() {
    const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    longest_ms_ = std::max(longest_ms_, now - last_ms_);
    last_ms_ = now;
  }
  QTimer timer_;
  QElapsedTimer clock_;
  double last_ms_ = 0;
  double longest_ms_ = 0;
};

std::string user_text(int turn) {
  if (turn % 2 == 0)
    return "第 " + std::to_string(turn) + " 个问题：这段代码为什么在多线程下会偶尔崩溃？应该怎么改？";
  return "Question " + std::to_string(turn) +
         ": how would you explain the difference between a process and a thread?";
}

std::string reply_text(int turn) {
  std::string reply;
  if (turn % 3 == 0)
    reply += "<think>The user asks about turn " + std::to_string(turn) +
             ".\nFirst recall what was said before.\nThen answer briefly and give an example.</think>";
  reply += "Here is a short answer to question " + std::to_string(turn) +
           ". A **process** owns its memory and resources, while the *threads* inside it share them; "
           "switching between threads is cheaper, but shared data needs a lock.\n\n"
           "- keep shared state small\n- guard it with a mutex\n- prefer messages between threads\n\n";
  if (turn % 4 == 1) reply += "```cpp\nstd::lock_guard lock(mutex);\ncounter += 1;\n```\n\n";
  reply += "总之：进程之间相互隔离，线程之间共享内存，所以线程要注意同步。";
  return reply;
}

// Counts the events of one type that reach one widget.
class EventCounter : public QObject {
 public:
  EventCounter(QWidget* widget, QEvent::Type type) : type_(type) { widget->installEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

// Writes `turns` question/answer turns into one chat session of the
// store in $HOME; its id.
std::optional<int64_t> store_long_chat(int turns) {
  auto store = ardvex::history::open_history_store();
  if (!store) {
    std::fprintf(stderr, "cannot open the history store: %s\n", store.error().context.c_str());
    return std::nullopt;
  }
  std::optional<int64_t> session;
  for (int turn = 0; turn < turns; ++turn) {
    ardvex::history::HistoryRunInput run;
    if (session)
      run.session = ardvex::history::ExistingSession{*session};
    else
      run.session = ardvex::history::NewSession{"chat", "a long chat", ardvex::history::JsonValue::object()};
    run.model_id = "qwen3-1.7b";
    run.inputs.push_back({"text", ardvex::history::TextSource{user_text(turn)}, nullptr});
    run.outputs.push_back({"text", ardvex::history::TextSource{reply_text(turn)}, nullptr});
    auto written = ardvex::history::append_history_run(*store, run);
    if (!written) {
      std::fprintf(stderr, "cannot write turn %d: %s\n", turn, written.error().context.c_str());
      return std::nullopt;
    }
    session = *written;
  }
  return session;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::max(2, std::atoi(argv[1])) / 2 * 2 : 4000;
  const int hold_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  char home_template[] = "/tmp/ardvex-long-history-XXXXXX";
  const char* home = mkdtemp(home_template);
  if (!home) return 1;
  setenv("HOME", home, 1);
  qputenv("QT_SCALE_FACTOR", "1");

  const std::optional<int64_t> session = store_long_chat(messages / 2);
  if (!session) return 1;

  QApplication app(argc, argv);
  UI_THEME_LIGHT = true;
  apply_app_theme(app);
  int status = 0;
  {
    // No engine is needed to read the history; the program path names none.
    MainWindow window(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
    window.resize(1280, 800);
    window.show();
    window.frame().update([](Frame& f) {
      choose_capability_page(f, CapabilityTab::Chat);
      load_conversation_histories(f);
    });
    wait_for([&] { return !window.frame().state().workspace.chat_history.empty(); }, 30000);
    settle(1000);
    auto* list = window.findChild<QScrollArea*>(QStringLiteral("chat-scroll"));
    if (!list) {
      std::fprintf(stderr, "no message list in the window\n");
      return 1;
    }
    QScrollBar* bar = list->verticalScrollBar();
    const QString last = QStringLiteral("chat-md-%1").arg(messages - 1);
    const auto last_shown = [&] {
      for (QWidget* w : window.findChildren<QWidget*>(last))
        if (w->isVisible() && w->visibleRegion().boundingRect().height() > 0) return true;
      return false;
    };

    const double rss_before = rss_mb();
    LoopGapMeter meter;
    QElapsedTimer wall;
    meter.start();
    wall.start();
    window.frame().update([id = *session](Frame& f) { open_stored_conversation(f, id); });
    const bool opened = wait_for(
        [&] {
          const Desktop& d = window.frame().state();
          return !d.workspace.chat_busy &&
                 d.workspace.chat_messages.size() == static_cast<std::size_t>(messages) && last_shown() &&
                 bar->value() == bar->maximum();
        },
        120000);
    const double shown_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    settle(1000);  // whatever the open left queued runs here too
    const double open_ms = meter.stop();
    const double rss_open = rss_mb();
    if (!opened) {
      std::fprintf(stderr, "the chat did not open at its last message\n");
      status = 1;
    }
    std::printf("%d messages: open %.0f ms, RSS +%.0f MB\n", messages, open_ms, rss_open - rss_before);
    std::printf("  (last message shown %.0f ms after the click; RSS %.0f MB before, %.0f MB after)\n",
                shown_ms, rss_before, rss_open);

    // Through the whole list to its top, a screen at a time.
    meter.start();
    wall.start();
    int steps = 0;
    {
      // Stepped from the event loop, as wheel or drag events would come.
      QEventLoop loop;
      QTimer step;
      QObject::connect(&step, &QTimer::timeout, [&] {
        if (bar->value() == 0) return loop.quit();
        bar->setValue(std::max(0, bar->value() - list->viewport()->height()));
        ++steps;
      });
      step.start(0);
      loop.exec();
    }
    settle(500);
    const double scroll_ms = meter.stop();
    std::printf("scrolled to the top in %d steps (%.0f ms): longest block %.0f ms, RSS +%.0f MB\n", steps,
                static_cast<double>(wall.nsecsElapsed()) / 1e6, scroll_ms, rss_mb() - rss_before);

    // Held PageUp from the end, the keyboard's focus on the list.
    bar->setValue(bar->maximum());
    settle(1000);
    list->setFocus(Qt::OtherFocusReason);
    constexpr int kRepeatMs = 40;
    EventCounter painted(list->viewport(), QEvent::Paint);
    EventCounter answered(list, QEvent::KeyPress);
    const int start_value = bar->value();
    int posted = 0;
    meter.start();
    wall.start();
    {
      QEventLoop loop;
      QTimer repeat;
      repeat.setTimerType(Qt::PreciseTimer);
      QObject::connect(&repeat, &QTimer::timeout, [&] {
        const qint64 now = wall.elapsed();
        if (now >= hold_seconds * 1000LL) return loop.quit();
        // Repeats that came due while the loop was away wait in its queue.
        for (; posted <= now / kRepeatMs; ++posted)
          QCoreApplication::postEvent(
              list, new QKeyEvent(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier, QString(), true));
      });
      repeat.start(kRepeatMs / 4);
      loop.exec();
    }
    const double held_s = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const int answered_in_time = answered.count;
    settle(500);
    const double held_block_ms = meter.stop();
    std::printf("held PageUp %.0f s (%d repeats, %d answered in time, moved %.0f pages): %d updates "
                "(%.1f a second), longest block %.0f ms, RSS +%.0f MB\n",
                held_s, posted, answered_in_time,
                static_cast<double>(start_value - bar->value()) / std::max(1, bar->pageStep()), painted.count,
                painted.count / held_s, held_block_ms, rss_mb() - rss_before);
  }
  std::filesystem::remove_all(home);
  return status;
}
