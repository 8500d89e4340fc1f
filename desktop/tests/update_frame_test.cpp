#include "app/update_frame.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/background.hpp"
#include "ardvex/common/crash_record.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "support.hpp"

namespace ardvex::desktop {
namespace {

std::unique_ptr<UpdateFrame> make_frame() {
  return std::make_unique<UpdateFrame>(Desktop(DesktopPrefs{}), DesktopHost{});
}

TEST(DesktopUpdateFrame, RenderRequestsOfOneTurnBecomeOnePass) {
  QTest::qWait(2 * kRenderInterval.count());
  auto frame = make_frame();
  QSignalSpy renders(frame.get(), &UpdateFrame::render_due);
  frame->update([](Frame& f) {
    f.state().page = DesktopPage::of(PageKind::Models);
    f.rerender();
    f.rerender();
  });
  frame->update([](Frame& f) { f.rerender(); });
  EXPECT_EQ(renders.count(), 0) << "rendering waits for the event loop";
  ASSERT_TRUE(testing::wait_until([&] { return renders.count() == 1; }));
  frame->update([](Frame&) {});
  QTest::qWait(3 * kRenderInterval.count());
  EXPECT_EQ(renders.count(), 1) << "a handler that changed nothing visible asks for no render";
}

TEST(DesktopUpdateFrame, HandlerValuesComeBack) {
  auto frame = make_frame();
  EXPECT_EQ(frame->update([](Frame& f) { return f.state().engine_generation + 7; }), 7u);
}

// A result of background work started under one generation: applied while
// the counter still holds it, dropped (no change, no render) once a newer
// start or a cancel moved it.
TEST(DesktopUpdateFrame, StaleBackgroundResultsChangeNothing) {
  struct Case {
    const char* name;
    int bumps_while_running;
    bool applied;
  };
  for (const Case c :
       {Case{"current", 0, true}, Case{"cancelled", 1, false}, Case{"restarted twice", 2, false}}) {
    SCOPED_TRACE(c.name);
    auto frame = make_frame();
    QSignalSpy renders(frame.get(), &UpdateFrame::render_due);
    const uint64_t started = frame->update([](Frame& f) { return ++f.state().engine_generation; });
    std::atomic<bool> release{false};
    run_in_background(
        *frame,
        [&release] {
          while (!release.load()) QThread::msleep(1);
          return std::string("answer");
        },
        [started](Frame& f, std::string result) {
          apply_if_current(f, &Desktop::engine_generation, started, [&](Frame& g) {
            g.state().account = AccountInfo{result, std::nullopt, std::nullopt};
            g.rerender();
          });
        });
    for (int i = 0; i < c.bumps_while_running; ++i)
      frame->update([](Frame& f) { ++f.state().engine_generation; });
    QCoreApplication::processEvents();
    frame->flush();
    renders.clear();
    release = true;
    ASSERT_TRUE(testing::wait_for_background_work(*frame));
    frame->flush();
    EXPECT_EQ(frame->state().account.has_value(), c.applied);
    EXPECT_EQ(renders.count(), c.applied ? 1 : 0);
  }
}

// The task ends only once the frame has begun to go (its stop), so its
// result arrives after the frame is gone.
TEST(DesktopUpdateFrame, ResultsForAFrameThatIsGoneAreDropped) {
  auto frame = make_frame();
  std::atomic<bool> applied{false};
  run_in_background(
      *frame,
      [] {
        while (!work_stop_requested()) QThread::msleep(1);
        return 1;
      },
      [&applied](Frame&, int) { applied = true; });
  frame.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(applied.load());
}

// A burst of results (a streamed answer) renders at most once per
// interval, not once per piece; flush() delivers the pending pass at once.
TEST(DesktopUpdateFrame, BurstsOfUpdatesRenderAtMostOncePerInterval) {
  auto frame = make_frame();
  QSignalSpy renders(frame.get(), &UpdateFrame::render_due);
  QElapsedTimer clock;
  clock.start();
  int pieces = 0;
  while (clock.elapsed() < 200) {
    frame->update([](Frame& f) {
      ++f.state().status_sequence;
      f.rerender();
    });
    ++pieces;
    QCoreApplication::processEvents();
    QThread::usleep(500);
  }
  const qint64 elapsed = clock.elapsed();
  frame->flush();
  EXPECT_GT(pieces, 100);
  EXPECT_GE(renders.count(), 2) << "the burst keeps rendering while it lasts";
  EXPECT_LE(renders.count(), elapsed / kRenderInterval.count() + 2) << pieces << " pieces";

  frame->update([](Frame& f) { f.rerender(); });
  const int before = static_cast<int>(renders.count());
  frame->flush();
  EXPECT_EQ(renders.count(), before + 1);
  frame->flush();
  EXPECT_EQ(renders.count(), before + 1) << "nothing pending, nothing flushed";
}

// Counters can live in a feature's part of the state: the check takes a
// getter as well as a member pointer.
TEST(DesktopUpdateFrame, CurrentnessReadsTheCounterThroughAGetter) {
  auto frame = make_frame();
  const auto getter = [](const Desktop& d) { return d.account_generation; };
  frame->update([&](Frame& f) {
    f.state().account_generation = 4;
    int applied = 0;
    EXPECT_TRUE(apply_if_current(f, getter, 4, [&](Frame&) { ++applied; }));
    EXPECT_FALSE(apply_if_current(f, getter, 3, [&](Frame&) { ++applied; }));
    EXPECT_TRUE(apply_if_current(f, &Desktop::account_generation, 4, [&](Frame&) { ++applied; }));
    EXPECT_EQ(applied, 2);
  });
}

// A task between two steps reads a counter without changing anything; once
// the frame is gone the read answers nothing.
TEST(DesktopUpdateFrame, ReadingHandlerAnswersBackgroundTasks) {
  auto frame = make_frame();
  frame->update([](Frame& f) { f.state().account_generation = 9; });
  QPointer<UpdateFrame> weak(frame.get());
  std::atomic<int> phase{0};
  std::optional<uint64_t> first, second;
  std::thread task([&] {
    first = read_frame(weak, [](const Desktop& d) { return d.account_generation; });
    phase = 1;
    while (phase != 2) QThread::msleep(1);
    second = read_frame(weak, [](const Desktop& d) { return d.account_generation; });
    phase = 3;
  });
  ASSERT_TRUE(testing::wait_until([&] { return phase == 1; }));
  EXPECT_EQ(first, 9u);
  frame.reset();
  phase = 2;
  ASSERT_TRUE(testing::wait_until([&] { return phase == 3; }));
  task.join();
  EXPECT_EQ(second, std::nullopt);
}

// A file request opens the dialog after the handler and hands the choice
// back as a later update; a cancel hands back an empty choice.
TEST(DesktopUpdateFrame, DialogRequestsAnswerAsALaterUpdate) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "chosen");
    DesktopHost host;
    std::vector<DialogRequest::Kind> asked;
    bool opened_inside_update = false;
    UpdateFrame* frame_ptr = nullptr;
    host.open_dialog = [&](const DialogRequest& request, std::function<void(DialogChoice)> done) {
      asked.push_back(request.kind);
      QMetaObject::invokeMethod(
          qApp,
          [&, done] {
            opened_inside_update = frame_ptr->in_update();
            done(cancel ? DialogChoice{} : DialogChoice{"/tmp/a.wav", "/tmp/b.wav"});
          },
          Qt::QueuedConnection);
    };
    UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
    frame_ptr = &frame;
    std::optional<DialogChoice> got;
    frame.update([&](Frame& f) {
      request_dialog(f, DialogRequest{.kind = DialogRequest::Kind::OpenFiles},
                     [&](Frame& g, DialogChoice choice) {
                       EXPECT_TRUE(g.owner().in_update());
                       got = std::move(choice);
                     });
    });
    EXPECT_FALSE(got.has_value()) << "the choice never arrives inside the requesting handler";
    ASSERT_TRUE(testing::wait_until([&] { return got.has_value(); }));
    EXPECT_FALSE(opened_inside_update);
    EXPECT_EQ(asked, std::vector{DialogRequest::Kind::OpenFiles});
    EXPECT_EQ(got->size(), cancel ? 0u : 2u);
  }
}

// Nesting an update is a fault in every build type, recorded like any
// other fatal error.
TEST(DesktopUpdateFrameProcess, NestedUpdateEndsTheProgram) {
  ardvex::testing::TempHome home;
  ardvex::testing::ForkedChild child([](ardvex::testing::ChildSignals&) {
    install_fatal_error_hook();
    UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
    frame.update([&frame](Frame&) { frame.update([](Frame&) {}); });
    return 0;
  });
  EXPECT_EQ(child.wait(), -1);
  std::ifstream in(log::crash_record_path("desktop"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("update frame entered while an update was running"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace ardvex::desktop
