// The registry cache: reload on change, keep the last good list on failure.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "ardvex/testing/temp_home.hpp"
#include "engine/resolution/registry.hpp"

namespace ardvex::resolution {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string id;
  std::string path;
};

// "id path" per line; a line "!" makes the file unreadable as a registry.
std::expected<std::vector<Row>, std::string> load_rows(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::vector<Row>{};  // a missing registry is empty
  std::vector<Row> rows;
  std::string id, path;
  while (in >> id) {
    if (id == "!") return std::unexpected(std::string("损坏"));
    in >> path;
    rows.push_back({id, path});
  }
  return rows;
}

void write(const fs::path& file, const std::string& text, int bump_seconds) {
  std::ofstream(file) << text;
  // A distinct modification time without waiting for the clock.
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(bump_seconds));
}

TEST(ServeResolveRegistry, ReloadsOnChangeAndKeepsTheLastGoodList) {
  testing::TempDir dir;
  const auto file = dir.path() / "imported-models.json";
  const auto model = dir.path() / "m.gguf";
  std::ofstream(model) << "GGUF";
  int loads = 0;
  RegistryCache<Row> cache(
      file,
      [&loads](const fs::path& f) {
        ++loads;
        return load_rows(f);
      },
      kImportedRegistryUnreadable);
  auto path_of = [](const Row& r) { return fs::path(r.path); };

  EXPECT_FALSE(cache.find("a", path_of));  // missing file: empty
  write(file, "a " + model.string() + "\n", 10);
  ASSERT_TRUE(cache.find("a", path_of));
  const int after_first = loads;
  EXPECT_TRUE(cache.find("a", path_of));
  EXPECT_EQ(loads, after_first);  // unchanged file: no reload
  // By the same file, even through another spelling of its path.
  const auto by_file = cache.find((dir.path() / "." / "m.gguf").string(), path_of);
  ASSERT_TRUE(by_file);
  EXPECT_EQ(by_file->id, "a");

  // A damaged file keeps serving the last good list and is retried each time.
  write(file, "!\n", 20);
  EXPECT_TRUE(cache.find("a", path_of));
  const int after_damage = loads;
  EXPECT_TRUE(cache.find("a", path_of));
  EXPECT_EQ(loads, after_damage + 1);

  // Repaired: the new list replaces the old.
  write(file, "b " + model.string() + "\n", 30);
  EXPECT_FALSE(cache.find("a", path_of));
  EXPECT_TRUE(cache.find("b", path_of));
  // Removed: the registry is empty again.
  fs::remove(file);
  EXPECT_FALSE(cache.find("b", path_of));
}

}  // namespace
}  // namespace ardvex::resolution
