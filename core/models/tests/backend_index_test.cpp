#include "ardvex/models/backend_index.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;
using testing::FakeHub;
using testing::TempHome;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

constexpr std::string_view kIndex =
    R"({"schema":1,"platforms":{"linux-x86_64":{"cuda":[{"major":12,"driver_floor":[12,4]},{"major":13,"driver_floor":[13,0]}]}}})";

std::string index_with(std::string_view cuda) {
  return std::string(R"({"schema":1,"platforms":{"linux-x86_64":{"cuda":[)") + std::string(cuda) + "]}}}";
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void age_file(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

std::size_t index_requests(const FakeHub& hub) {
  std::size_t n = 0;
  for (const auto& r : hub.requests()) n += r.path == "index.json" ? 1 : 0;
  return n;
}

TEST(ModelsBackendIndex, EntriesFollowTheRulesOrTheWholeIndexIsVoid) {
  struct Case {
    std::string text;
    bool usable;
  };
  const Case cases[] = {
      {std::string(kIndex), true},
      {index_with(R"({"major":12,"driver_floor":[12,0]})"), true},
      {index_with(R"({"major":12,"driver_floor":[11,8]})"), false},
      {index_with(R"({"major":12,"driver_floor":[12,4,1]})"), false},
      {index_with(R"({"major":0,"driver_floor":[12,4]})"), false},
      {index_with(R"({"major":100,"driver_floor":[100,0]})"), false},
      {index_with(R"({"major":12,"driver_floor":[12,100]})"), false},
      {index_with(R"({"major":12.0,"driver_floor":[12,4]})"), false},
      {index_with(R"({"major":12,"driver_floor":[12,4]},{"major":-1,"driver_floor":[12,4]})"), false},
      {index_with(""), false},
      {R"({"schema":2,"platforms":{"linux-x86_64":{"cuda":[{"major":12,"driver_floor":[12,4]}]}}})", false},
      {R"({"schema":1,"platforms":{"windows-x86_64":{"cuda":[{"major":12,"driver_floor":[12,4]}]}}})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_backend_index(c.text, "linux-x86_64").has_value(), c.usable) << c.text;
  }
  const auto entries = parse_backend_index(kIndex, "linux-x86_64");
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<CudaIndexEntry>{{12, 12, 4}, {13, 13, 0}}));
}

TEST(ModelsBackendIndex, BaseAddressIsTrimmedAndOnlyLoopbackMayBePlainHttp) {
  TempHome home;
  {
    ScopedEnv cdn(kBackendsCdnEnv, "  https://cdn.example/backends//  ");
    EXPECT_EQ(backends_base_url(), "https://cdn.example/backends");
  }
  {
    ScopedEnv cdn(kBackendsCdnEnv, "   ");
    EXPECT_TRUE(backends_base_url().starts_with("https://"));
  }
  EXPECT_TRUE(backend_url_allowed("https://cdn.example/x"));
  EXPECT_FALSE(backend_url_allowed("http://127.0.0.1:8080/x"));
  ScopedEnv allow(kBackendsAllowLoopbackHttpEnv, "true");
  EXPECT_TRUE(backend_url_allowed("http://127.0.0.1:8080/x"));
  EXPECT_FALSE(backend_url_allowed("http://127.0.0.1.example.com/x"));
  EXPECT_FALSE(backend_url_allowed("http://127.0.0.1:80@example.com/x"));
  EXPECT_FALSE(backend_url_allowed("http://127.0.0.1:/x"));
  EXPECT_FALSE(backend_url_allowed("http://localhost:8080/x"));
  EXPECT_FALSE(backend_url_allowed("http://cdn.example/x"));
}

TEST(ModelsBackendIndex, FreshnessCountsWholeSecondsAndRefusesTheFuture) {
  TempHome home;
  const fs::path file = home.path() / "f";
  write_file(file, "x");
  EXPECT_TRUE(file_is_fresh(file, 10));
  age_file(file, std::chrono::seconds(11));
  EXPECT_FALSE(file_is_fresh(file, 10));
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(file_is_fresh(file, 10));
  EXPECT_FALSE(file_is_fresh(home.path() / "missing", 10));
}

class ModelsBackendIndexFetch : public ::testing::Test {
 protected:
  TempHome home;
  FakeHub hub;
  ScopedEnv cdn{kBackendsCdnEnv, hub.cdn_base()};
  ScopedEnv allow{kBackendsAllowLoopbackHttpEnv, "1"};
  fs::path cache = home.data_root() / "cache" / std::string(kBackendIndexFileName);
  fs::path marker = home.data_root() / "cache" / std::string(kBackendIndexFailFileName);
};

TEST_F(ModelsBackendIndexFetch, CacheServesForSixHoursThenTheIndexIsFetchedAgain) {
  hub.add_text_file("index.json", index_with(R"({"major":13,"driver_floor":[13,1]})"));
  write_file(cache, kIndex);
  age_file(cache, std::chrono::seconds(6 * 3600 - 60));
  auto entries = load_backend_index();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->front().major, 12u);
  EXPECT_EQ(index_requests(hub), 0u);

  age_file(cache, std::chrono::seconds(6 * 3600));
  entries = load_backend_index();
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<CudaIndexEntry>{{13, 13, 1}}));
  EXPECT_EQ(index_requests(hub), 1u);
  EXPECT_TRUE(file_is_fresh(cache, 60));
}

TEST_F(ModelsBackendIndexFetch, FailedFetchBacksOffForAnHourOnTheStaleCache) {
  write_file(cache, kIndex);
  age_file(cache, std::chrono::hours(7));
  // Nothing published: the server answers 404.
  auto entries = load_backend_index();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(index_requests(hub), 1u);

  hub.add_text_file("index.json", index_with(R"({"major":13,"driver_floor":[13,1]})"));
  entries = load_backend_index();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ(index_requests(hub), 1u);

  age_file(marker, std::chrono::seconds(3600));
  entries = load_backend_index();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ModelsBackendIndexFetch, BodyLimitIsTwoHundredFiftySixKibibytes) {
  const std::string base(kIndex);
  std::string exact = base + std::string(kBackendIndexBodyLimit - base.size(), ' ');
  hub.add_text_file("index.json", exact);
  EXPECT_TRUE(load_backend_index());

  fs::remove(cache);
  hub.add_text_file("index.json", exact + " ");
  EXPECT_FALSE(load_backend_index());
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(ModelsBackendIndexFetch, PlainHttpWithoutTheAllowanceMakesNoRequest) {
  ::unsetenv(kBackendsAllowLoopbackHttpEnv);
  hub.add_text_file("index.json", std::string(kIndex));
  EXPECT_FALSE(load_backend_index());
  write_file(cache, kIndex);
  age_file(cache, std::chrono::hours(7));
  fs::remove(marker);
  EXPECT_TRUE(load_backend_index());
  EXPECT_EQ(hub.requests_seen(), 0u);
}

TEST_F(ModelsBackendIndexFetch, SwitchedOffIndexIsNeitherReadNorFetched) {
  hub.add_text_file("index.json", std::string(kIndex));
  write_file(cache, kIndex);
  ScopedEnv off(kBackendsNoIndexEnv, " YES ");
  EXPECT_FALSE(load_backend_index());
  EXPECT_TRUE(backend_index_cuda_table().empty());
  EXPECT_EQ(hub.requests_seen(), 0u);
}

}  // namespace
}  // namespace ardvex::models
