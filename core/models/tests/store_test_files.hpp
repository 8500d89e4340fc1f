// Small helpers for store tests: files with chosen content, staged as the
// expected blobs of a model, a volume re-check that always passes, and a
// second process that holds a store lock.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/testing/forked_child.hpp"

namespace ardvex::models::test {

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `content` as staging/name and returns its expected blob.
inline ExpectedBlob stage(const std::filesystem::path& staging, const std::string& name,
                          const std::string& content,
                          std::optional<Consumer> consumer = Consumer::llamacpp_weights) {
  write_file(staging / name, content);
  auto digest = sha256_file(staging / name);
  EXPECT_TRUE(digest.has_value());
  ExpectedBlob blob;
  blob.path = "repo/" + name;
  blob.sha256 = digest ? digest->sha256 : std::string();
  blob.size = content.size();
  blob.necessity = Necessity::required;
  blob.consumer = consumer;
  return blob;
}

inline std::expected<void, std::string> always_same_volume() {
  return {};
}

// The body of a child process that takes a lock with `acquire`, signals ready
// and holds it until released; it exits 1 when the lock is refused.
template <class Acquire>
std::function<int(testing::ChildSignals&)> holding_lock(Acquire acquire) {
  return [acquire = std::move(acquire)](testing::ChildSignals& signals) {
    auto lock = acquire();
    if (!lock) return 1;
    signals.ready();
    signals.wait_for_release();
    return 0;
  };
}

}  // namespace ardvex::models::test
