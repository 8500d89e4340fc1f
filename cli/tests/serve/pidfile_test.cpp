#include "serve/pidfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/health_probe.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using ardvex::testing::TempDir;
using testing::ServerThread;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
  return platform::read_whole_file(path).value_or("<missing>");
}

// A server that answers /health like this engine, or like another program.
std::unique_ptr<ServerThread> health_server(bool as_ardvex) {
  return std::make_unique<ServerThread>([as_ardvex](httplib::Server& s) {
    s.Get("/health", [as_ardvex](const httplib::Request&, httplib::Response& res) {
      res.set_content(as_ardvex ? std::string(kHealthBody) : std::string(R"({"service": "other"})"),
                      "application/json");
    });
  });
}

TEST(ServePidfile, StartDecidesByExistingFileAndWhatAnswers) {
  enum class Existing { None, DeadPort, Garbage, LivePort, OtherProgram };
  struct Case {
    const char* name;
    Existing existing;
    bool new_port_answers;  // this start's own port answers as this engine
    bool refused;
    bool refusal_names_file_port;
  };
  const Case cases[] = {
      {"no file", Existing::None, false, false, false},
      {"stale file, nothing listens", Existing::DeadPort, false, false, false},
      {"garbage file, new port free", Existing::Garbage, false, false, false},
      // Without a front holding the lock, the file is stale whatever
      // answers: another profile's engine may hold the port now.
      {"garbage file, new port answers", Existing::Garbage, true, false, false},
      {"stale file, an engine answers on its port", Existing::LivePort, false, false, false},
      {"port held by another program", Existing::OtherProgram, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto root = dir.path() / ".ardvex";
    auto live = health_server(true);
    auto other = health_server(false);
    testing::DeadPort dead_port;
    const uint16_t dead = dead_port.port();
    uint16_t file_port = 0;
    std::string before;
    switch (c.existing) {
      case Existing::None:
        break;
      case Existing::DeadPort:
        file_port = dead;
        break;
      case Existing::Garbage:
        before = "{not json";
        break;
      case Existing::LivePort:
        file_port = live->port();
        break;
      case Existing::OtherProgram:
        file_port = other->port();
        break;
    }
    if (file_port != 0) before = serialize_pidinfo({4242, file_port, std::string(32, 'f'), 1});
    if (c.existing != Existing::None) write_text(pidfile_path(root), before);
    const uint16_t own_port = c.new_port_answers ? live->port() : dead;

    const std::string token = "0123456789abcdef0123456789abcdef";
    auto written = write_serve_pidfile_at(root, own_port, token);
    if (c.refused) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().message,
                already_running_message(c.refusal_names_file_port ? file_port : own_port));
      EXPECT_EQ(read_text(pidfile_path(root)), before);
      continue;
    }
    ASSERT_TRUE(written.has_value()) << written.error().message;
    const auto info = read_pidinfo_at(root);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->pid, platform::current_pid());
    EXPECT_EQ(info->port, own_port);
    EXPECT_EQ(info->token, token);
    EXPECT_GT(info->started_at, 1'600'000'000u);
    EXPECT_EQ(read_text(pidfile_path(root)), serialize_pidinfo(*info));
    struct stat st {};
    ASSERT_EQ(::stat(pidfile_path(root).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(ServePidfile, HolderOfTheLockWinsEvenBeforeItAnswers) {
  TempDir dir;
  const auto root = dir.path() / ".ardvex";
  testing::DeadPort dead_port;
  const uint16_t port = dead_port.port();
  {
    auto first = write_serve_pidfile_at(root, port, std::string(32, '1'));
    ASSERT_TRUE(first.has_value());
    const std::string before = read_text(pidfile_path(root));

    // Nothing answers on the port yet (the first front is still starting),
    // and still the second start must neither win nor touch the file.
    auto second = write_serve_pidfile_at(root, port, std::string(32, '2'));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, already_running_message(port));
    EXPECT_EQ(read_text(pidfile_path(root)), before);
  }
  // Once the first is gone its file is stale and the next start replaces it.
  auto third = write_serve_pidfile_at(root, port, std::string(32, '3'));
  ASSERT_TRUE(third.has_value()) << third.error().message;
  EXPECT_EQ(read_pidinfo_at(root)->token, std::string(32, '3'));
}

TEST(ServePidfile, WaitingForTheFrontEndsWhenItLetsGo) {
  using namespace std::chrono_literals;
  TempDir dir;
  const auto root = dir.path() / ".ardvex";
  EXPECT_TRUE(wait_until_front_ended_at(root, 0s)) << "no front ever ran here";
  auto front = write_serve_pidfile_at(root, 0, std::string(32, 'f'));
  ASSERT_TRUE(front.has_value());
  EXPECT_FALSE(wait_until_front_ended_at(root, 0s));
  EXPECT_FALSE(wait_until_front_ended_at(root, 100ms)) << "the limit ends the wait";

  std::optional<OwnedPidfile> held(std::move(*front));
  std::thread ending([&] { held.reset(); });
  EXPECT_TRUE(wait_until_front_ended_at(root, 30s));
  ending.join();
  auto next = write_serve_pidfile_at(root, 0, std::string(32, 'n'));
  EXPECT_TRUE(next.has_value()) << "a start after the wait wins";
}

TEST(ServePidfile, SetPortRecordsTheBoundPort) {
  TempDir dir;
  const auto root = dir.path() / ".ardvex";
  auto owned = write_serve_pidfile_at(root, 0, std::string(32, 'a'));
  ASSERT_TRUE(owned.has_value());
  ASSERT_TRUE(owned->set_port(43210).has_value());
  const auto info = read_pidinfo_at(root);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->port, 43210);
  EXPECT_EQ(info->token, std::string(32, 'a'));
  struct stat st {};
  ASSERT_EQ(::stat(pidfile_path(root).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServePidfile, RemovesOnlyItsOwnFile) {
  TempDir dir;
  const auto root = dir.path() / ".ardvex";
  write_text(pidfile_path(root), serialize_pidinfo({777, 1, "t", 2}));
  remove_pidfile_if_owned_at(root, 778);
  EXPECT_TRUE(std::filesystem::exists(pidfile_path(root)));
  remove_pidfile_if_owned_at(root, 777);
  EXPECT_FALSE(std::filesystem::exists(pidfile_path(root)));
  remove_pidfile_if_owned_at(root, 777);  // absent: nothing happens
}

TEST(ServePidfile, ParsesExactlyOneRecord) {
  const std::string good = serialize_pidinfo({12, 3456, "abc", 789});
  EXPECT_EQ(good, "{\n  \"pid\": 12,\n  \"port\": 3456,\n  \"token\": \"abc\",\n  \"started_at\": 789\n}");
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {good, true},
      {good + "\n  \t", true},
      {good + "x", false},
      {"", false},
      {R"({"pid":1,"port":70000,"token":"t","started_at":0})", false},
      {R"({"pid":-1,"port":1,"token":"t","started_at":0})", false},
      {R"({"pid":1,"port":1,"token":5,"started_at":0})", false},
      {R"({"pid":1,"port":1,"started_at":0})", false},
      {"{\"pid\":1,\"port\":1,\"token\":\"\xff\",\"started_at\":0}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_pidinfo(c.text).has_value(), c.valid);
  }
}

// Only a file whose front still runs and holds the lock is live: a stale
// file whose port another engine answers on now is not, nor a file naming a
// process that is gone while something else holds the lock.
TEST(ServePidfile, OnlyAFileWhoseFrontHoldsTheLockIsLive) {
  auto engine = health_server(true);
  const uint32_t own = platform::current_pid();
  struct Case {
    const char* name;
    uint32_t pid;
    bool lock_held;
    bool live;
  };
  const Case cases[] = {
      {"stale file, another engine on its port", own, false, false},
      {"lock held, the file's process gone", 999999, true, false},
      {"lock held by the file's process", own, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto root = dir.path() / ".ardvex";
    const PidInfo info{c.pid, engine->port(), std::string(32, 'a'), 1};
    write_text(pidfile_path(root), serialize_pidinfo(info));
    std::optional<FileLock> lock;
    if (c.lock_held) {
      auto taken = try_exclusive_file_lock(root / "serve.pid.lock", "busy");
      ASSERT_TRUE(taken.has_value());
      lock.emplace(std::move(*taken));
    }
    EXPECT_EQ(pidfile_owner_alive_at(root, info), c.live);
    EXPECT_EQ(read_live_pidfile_at(root).has_value(), c.live);
    EXPECT_EQ(read_held_pidfile_at(root).has_value(), c.live);
  }
}

TEST(ServePidfile, LegacyFilesArePromotedOnlyWhenTheirServerAnswers) {
  auto live = health_server(true);
  testing::DeadPort dead_port;
  const uint16_t dead = dead_port.port();
  {
    SCOPED_TRACE("live legacy file, no root file");
    TempDir dir;
    const auto root = dir.path() / ".ardvex";
    const PidInfo legacy{999, live->port(), std::string(32, 'c'), 1234};
    write_text(pidfile_path(root / "profiles" / "work"), serialize_pidinfo(legacy));
    write_text(pidfile_path(root / "profiles" / "old"), serialize_pidinfo({5, dead, "x", 1}));
    const auto promoted = read_live_pidfile_at(root);
    ASSERT_TRUE(promoted.has_value());
    EXPECT_EQ(*promoted, legacy);
    EXPECT_EQ(read_pidinfo_at(root), legacy);
    EXPECT_FALSE(std::filesystem::exists(pidfile_path(root / "profiles" / "work")));
    EXPECT_FALSE(std::filesystem::exists(pidfile_path(root / "profiles" / "old")));
  }
  {
    SCOPED_TRACE("dead root file beside a live legacy file");
    TempDir dir;
    const auto root = dir.path() / ".ardvex";
    write_text(pidfile_path(root), serialize_pidinfo({1, dead, "r", 1}));
    write_text(pidfile_path(root / "profiles" / "work"), serialize_pidinfo({2, live->port(), "l", 1}));
    EXPECT_FALSE(read_live_pidfile_at(root).has_value());
    EXPECT_TRUE(std::filesystem::exists(pidfile_path(root / "profiles" / "work")));
  }
}

}  // namespace
}  // namespace ardvex::serve
