#include "app/update_frame.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <memory>

#include "app/background.hpp"

namespace ardvex::desktop {
namespace {

std::unique_ptr<UpdateFrame> make_frame() {
  return std::make_unique<UpdateFrame>(Desktop(DesktopPrefs{}), DesktopHost{});
}

TEST(DesktopUpdateFrame, RenderRequestsOfOneTurnBecomeOnePass) {
  auto frame = make_frame();
  QSignalSpy renders(frame.get(), &UpdateFrame::render_due);
  frame->update([](Frame& f) {
    f.state().page = DesktopPage::of(PageKind::Models);
    f.rerender();
    f.rerender();
  });
  frame->update([](Frame& f) { f.rerender(); });
  EXPECT_EQ(renders.count(), 0) << "rendering waits for the event loop";
  QCoreApplication::processEvents();
  EXPECT_EQ(renders.count(), 1);
  frame->update([](Frame&) {});
  QCoreApplication::processEvents();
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
    renders.clear();
    release = true;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->state().account.has_value(), c.applied);
    EXPECT_EQ(renders.count(), c.applied ? 1 : 0);
  }
}

TEST(DesktopUpdateFrame, ResultsForAFrameThatIsGoneAreDropped) {
  auto frame = make_frame();
  std::atomic<bool> release{false};
  std::atomic<bool> applied{false};
  run_in_background(
      *frame,
      [&release] {
        while (!release.load()) QThread::msleep(1);
        return 1;
      },
      [&applied](Frame&, int) { applied = true; });
  frame.reset();
  release = true;
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_FALSE(applied.load());
}

}  // namespace
}  // namespace ardvex::desktop
