#include "common/crash_hook.hpp"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ardvex/common/crash_record.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::desktop {
namespace {

std::string crash_log() {
  std::ifstream in(log::crash_record_path("desktop"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopCrashHook, EntryNamesTheLocationAndTheMessage) {
  EXPECT_EQ(format_crash_entry("src/a.cpp", 12, 7, std::string("boom")),
            "桌面 panic: panicked at src/a.cpp:12:7:\nboom");
  EXPECT_EQ(format_crash_entry("src/a.cpp", 12, 7, std::nullopt), "桌面 panic: panicked at src/a.cpp:12:7");
}

int crash_in_child(const std::function<void()>& crash) {
  ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals&) {
    install_fatal_error_hook();
    crash();
    return 0;
  });
  return child.wait();
}

// Each forced crash appends one entry; earlier entries stay.
TEST(DesktopCrashHookProcess, ForcedCrashesAppendTheirEntries) {
  ardvex::testing::TempHome home;
  EXPECT_EQ(crash_in_child([] { desktop_panic("forced for the test"); }), -1);
  const std::string first = crash_log();
  EXPECT_TRUE(first.starts_with("桌面 panic: panicked at ")) << first;
  EXPECT_NE(first.find("crash_hook_test.cpp:"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with(":\nforced for the test\n")) << first;

  EXPECT_EQ(crash_in_child([] { qFatal("qt gave up"); }), -1);
  EXPECT_EQ(crash_in_child([] { std::thread([] { throw std::runtime_error("worker threw"); }).join(); }), -1);
  const std::string all = crash_log();
  EXPECT_TRUE(all.starts_with(first)) << "the file only grows";
  EXPECT_NE(all.find(":\nqt gave up\n"), std::string::npos) << all;
  EXPECT_NE(all.find(":\nworker threw\n"), std::string::npos) << all;
}

}  // namespace
}  // namespace ardvex::desktop
