#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {

namespace fs = std::filesystem;

platform::ChildProcess start_driver(const testing::FakeHub& hub, const fs::path& dest,
                                    std::uint64_t part_size = 2 << 20) {
  platform::SpawnOptions options;
  options.program = ARDVEX_DOWNLOAD_DRIVER;
  options.args = {hub.hf_endpoint(), "org/kill", dest.string(), std::to_string(part_size)};
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error("cannot start the download driver");
  return std::move(*child);
}

// Killed at random moments and started again, the download always ends
// with the right bytes; and whenever a full-size file stands without its
// record, it is already the right file.
TEST(ModelsDownloadProcess, KilledDownloadsResumeToTheSameBytes) {
  testing::FakeHub hub;
  testing::TempDir dir("ardvex-kill");
  constexpr std::uint64_t size = (32u << 20) + 12345;
  hub.add_repo("org/kill", {{"w.gguf", size, 77}});
  // About 0.2 s for the whole file over eight connections.
  hub.set_chunk_delay(std::chrono::milliseconds(10));
  const fs::path file = dir.path() / "w.gguf";
  const fs::path record = dir.path() / "w.gguf.parts";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 120);
  for (int i = 0; i < 10; ++i) {
    auto child = start_driver(hub, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    child.kill();
    child.wait();
    std::error_code ec;
    if (fs::file_size(file, ec) == size && !ec && !fs::exists(record)) {
      EXPECT_TRUE(testing::file_matches_generated(file, 77, size)) << "kill " << i;
    }
  }
  auto last = start_driver(hub, dir.path());
  EXPECT_EQ(last.wait(), 0);
  EXPECT_TRUE(testing::file_matches_generated(file, 77, size));
  EXPECT_FALSE(fs::exists(record));
}

// Killed while every part is half fetched, the download resumes each part
// where it stopped: the two runs together fetch the file about once, not
// once and then again the bytes of every unfinished part.
TEST(ModelsDownloadProcess, AKilledDownloadFetchesOnlyWhatItLacks) {
  testing::FakeHub hub;
  testing::TempDir dir("ardvex-kill");
  constexpr std::uint64_t part = 8u << 20;
  constexpr std::uint64_t size = 8 * part;  // eight parts, all in flight at once
  hub.add_repo("org/kill", {{"w.gguf", size, 78}});
  hub.set_chunk_delay(std::chrono::milliseconds(30));

  auto first = start_driver(hub, dir.path(), part);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (hub.file_bytes_sent() < size * 2 / 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  first.kill();
  first.wait();
  const std::uint64_t sent_first = hub.file_bytes_sent();
  ASSERT_GE(sent_first, size * 2 / 5);
  ASSERT_LT(sent_first, size);

  hub.clear_requests();
  hub.set_chunk_delay(std::chrono::milliseconds(0));
  auto second = start_driver(hub, dir.path(), part);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(testing::file_matches_generated(dir.path() / "w.gguf", 78, size));
  // What the killed run had in flight but never wrote is fetched again:
  // at most a few chunks per connection, far below a part.
  EXPECT_LE(sent_first + hub.file_bytes_sent(), size + part) << "first run " << sent_first;
}

}  // namespace
}  // namespace ardvex::models
