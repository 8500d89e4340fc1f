#include "ardvex/common/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "atomic_write_counter.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A document that shows whether it was read whole: "<tag>|<body>|<tag>".
std::string document(const std::string& tag) {
  return tag + "|" + std::string(64 * 1024, tag.back()) + "|" + tag;
}

bool is_whole_document(const std::string& text) {
  auto bar = text.find('|');
  if (bar == std::string::npos) return false;
  return text == document(text.substr(0, bar));
}

}  // namespace

TEST(CommonAtomicWrite, WritesIntoNewFoldersWithoutLeftovers) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  struct Case {
    fs::path target;
    std::string bytes;
    ardvex::FileAccess access;
  };
  const Case cases[] = {
      {dir.path() / "a" / "b" / "volumes.json", "{}", ardvex::FileAccess::Shared},
      {dir.path() / "a" / "b" / "volumes.json", "replaced", ardvex::FileAccess::Shared},
      {dir.path() / "secret.json", "key", ardvex::FileAccess::Private},
      {dir.path() / "empty", "", ardvex::FileAccess::Shared},
  };
  for (const auto& c : cases) {
    auto r = ardvex::write_file_atomically(c.target, c.bytes, c.access);
    ASSERT_TRUE(r.has_value()) << r.error().context;
    EXPECT_EQ(*ardvex::platform::read_whole_file(c.target), c.bytes);
    struct stat st {};
    ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, static_cast<unsigned>(c.access) & ~0022u);
  }
  EXPECT_EQ(names_in(dir.path() / "a" / "b"), std::vector<std::string>{"volumes.json"});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "empty", "secret.json"}));
}

TEST(CommonAtomicWrite, TemporaryNames) {
  EXPECT_EQ(ardvex::atomic_temp_name("/d/volumes.json", 4242, 2), "volumes.json.tmp.4242.2");
  EXPECT_EQ(ardvex::atomic_temp_name("/d/", 1, 0), "f.tmp.1.0");
  EXPECT_EQ(ardvex::atomic_temp_name(fs::path("/d/\xFF\xFE"), 7, 9), "f.tmp.7.9");
  for (const auto& [name, temp] : std::vector<std::pair<std::string, bool>>{
           {".pending.m-v1.tmp.4242.2", true},
           {"volumes.json.tmp.1.0", true},
           {".pending.m-v1", false},
           {"qwen2.tmp.5", false},
           {"a.tmp.1.x", false},
           {".tmp.1.2", false},
           {"a.tmp..2", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ardvex::is_atomic_temp_name(name), temp);
  }
}

TEST(CommonAtomicWrite, SkipsLeftoverTemporaryNames) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path target = dir.path() / "data.json";
  const unsigned pid = ardvex::platform::current_pid();
  const uint64_t next = ardvex::detail::peek_atomic_write_counter();
  const fs::path leftover = dir.path() / ardvex::atomic_temp_name(target, pid, next);
  std::ofstream(leftover) << "old leftover";
  ASSERT_TRUE(ardvex::write_file_atomically(target, "new").has_value());
  EXPECT_EQ(*ardvex::platform::read_whole_file(target), "new");
  EXPECT_EQ(*ardvex::platform::read_whole_file(leftover), "old leftover");

  // 32 taken names in a row give up with the collision error; the target stays.
  const uint64_t from = ardvex::detail::peek_atomic_write_counter();
  for (uint64_t i = 0; i < 32; ++i)
    std::ofstream(dir.path() / ardvex::atomic_temp_name(target, pid, from + i));
  auto r = ardvex::write_file_atomically(target, "lost");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ardvex::AtomicWriteErrc::TempNameCollision);
  EXPECT_EQ(r.error().context, "原子写 tmp 名连续碰撞（异常）");
  EXPECT_EQ(*ardvex::platform::read_whole_file(target), "new");
}

TEST(CommonAtomicWrite, FailedWritesLeaveTargetAndNoTemporary) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path target = dir.path() / "data.json";
  ASSERT_TRUE(ardvex::write_file_atomically(target, "original").has_value());
  // A file-size limit makes the write itself fail (EFBIG) in a child process.
  ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals&) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    auto r = ardvex::write_file_atomically(target, std::string(1024, 'x'));
    return r.has_value() ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(*ardvex::platform::read_whole_file(target), "original");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.json"});

  // A parent that is a plain file cannot hold the target.
  auto r = ardvex::write_file_atomically(target / "inner.json", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ardvex::AtomicWriteErrc::Io);
}

TEST(CommonAtomicWrite, ConcurrentWritersNeverShowAMix) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path target = dir.path() / "shared.json";
  ASSERT_TRUE(ardvex::write_file_atomically(target, document("start-0")).has_value());
  auto write_many = [&](const std::string& tag) {
    for (int i = 0; i < 40; ++i) {
      if (!ardvex::write_file_atomically(target, document(tag + "-" + std::to_string(i % 10)))) return false;
    }
    return true;
  };
  ardvex::testing::ForkedChild proc_a(
      [&](ardvex::testing::ChildSignals&) { return write_many("procA") ? 0 : 1; });
  ardvex::testing::ForkedChild proc_b(
      [&](ardvex::testing::ChildSignals&) { return write_many("procB") ? 0 : 1; });
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto text = ardvex::platform::read_whole_file(target);
      if (!text || !is_whole_document(*text)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  std::vector<char> ok(4, 0);
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] { ok[t] = write_many("thread" + std::to_string(t)); });
  for (auto& w : writers) w.join();
  EXPECT_EQ(proc_a.wait(), 0);
  EXPECT_EQ(proc_b.wait(), 0);
  done = true;
  reader.join();
  for (char o : ok) EXPECT_TRUE(o);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(is_whole_document(*ardvex::platform::read_whole_file(target)));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}
