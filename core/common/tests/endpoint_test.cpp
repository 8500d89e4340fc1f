#include "ardvex/common/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;

TEST(CommonEndpoint, WritesThePrettyRecordPrivately) {
  ardvex::testing::TempHome home;
  const fs::path file = home.data_root() / "endpoint.json";
  const std::string pid = std::to_string(ardvex::platform::current_pid());
  struct Case {
    uint16_t port;
    std::string key;
    bool lan;
    std::string profile;
    std::string base_url;
  };
  const Case cases[] = {
      {80, "k7vqtrn", false, "default", "http://127.0.0.1:80"},
      {65535, "sk-\"q\"", true, "work", "http://127.0.0.1:65535"},  // LAN still publishes loopback
      {11520, "", false, "p", "http://127.0.0.1:11520"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ardvex::write_endpoint_file(c.port, c.key, c.lan, c.profile).has_value());
    std::string key_json = c.key == "sk-\"q\"" ? "sk-\\\"q\\\"" : c.key;
    EXPECT_EQ(*ardvex::platform::read_whole_file(file),
              "{\n  \"schema\": 1,\n  \"base_url\": \"" + c.base_url + "\",\n  \"api_key\": \"" + key_json +
                  "\",\n  \"pid\": " + pid + ",\n  \"running\": true,\n  \"profile\": \"" + c.profile +
                  "\",\n  \"expose_lan\": " + (c.lan ? "true" : "false") + "\n}");
    auto back = ardvex::read_endpoint_file();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, (ardvex::Endpoint{1, c.base_url, c.key, ardvex::platform::current_pid(), true, c.profile,
                                       c.lan}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.data_root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.data_root()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"endpoint.json"});
}

TEST(CommonEndpoint, ReadsOnlyValidRecords) {
  ardvex::testing::TempHome home;
  const fs::path file = home.data_root() / "endpoint.json";
  fs::create_directories(home.data_root());
  const std::string valid_members =
      R"("base_url": "http://127.0.0.1:1", "api_key": "k", "pid": 7, "running": true, "profile": "p", "expose_lan": false)";
  struct Case {
    std::string text;
    std::optional<uint32_t> schema;  // nothing: reads as nothing
  };
  const Case cases[] = {
      {"{\"schema\": 1, " + valid_members + "}", 1},
      {"{\"schema\": 2, " + valid_members + "}", 2},
      {"{\"schema\": 1, \"extra\": {\"a\": [1]}, " + valid_members + "}", 1},
      {R"([1, "http://127.0.0.1:1", "k", 7, true, "p", false])", 1},
      {"{\"schema\": 1, " + valid_members + "}  \n", 1},
      {R"([1, "http://127.0.0.1:1", "k", 7, true, "p"])", std::nullopt},
      {R"([1, "http://127.0.0.1:1", "k", 7, true, "p", false, 9])", std::nullopt},
      {R"({"schema": 1, "base_url": "u", "api_key": "k", "pid": 7, "profile": "p", "expose_lan": false})",
       std::nullopt},  // running missing
      {R"({"schema": 1, "base_url": "u", "api_key": "k", "pid": -1, "running": true, "profile": "p", "expose_lan": false})",
       std::nullopt},
      {R"({"schema": 1, "base_url": "u", "api_key": "k", "pid": 4294967296, "running": true, "profile": "p", "expose_lan": false})",
       std::nullopt},
      {R"({"schema": 1, "base_url": "u", "api_key": "k", "pid": 1.5, "running": true, "profile": "p", "expose_lan": false})",
       std::nullopt},
      {"{\"schema\": 1, \"schema\": 1, " + valid_members + "}", std::nullopt},
      {"{\"schema\": 1, \"x\": {\"a\": 1, \"a\": 2}, " + valid_members + "}", std::nullopt},
      {"{\"schema\": 1, " + valid_members + "} x", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    auto r = ardvex::read_endpoint_file();
    ASSERT_EQ(r.has_value(), c.schema.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->schema, *c.schema);
    }
  }
}

TEST(CommonEndpoint, RemoveIgnoresEverything) {
  ardvex::testing::TempHome home;
  ardvex::remove_endpoint_file();  // neither file nor data root exists
  EXPECT_FALSE(ardvex::read_endpoint_file().has_value());
  ASSERT_TRUE(ardvex::write_endpoint_file(1, "k", false, "p").has_value());
  ardvex::remove_endpoint_file();
  EXPECT_FALSE(fs::exists(home.data_root() / "endpoint.json"));
  EXPECT_FALSE(ardvex::read_endpoint_file().has_value());
}

TEST(CommonEndpoint, RemovesOnlyAFileThatNamesTheGivenProcess) {
  ardvex::testing::TempHome home;
  const uint32_t me = ardvex::platform::current_pid();
  ardvex::remove_endpoint_file_if_owned(me);  // nothing there: nothing happens
  ASSERT_TRUE(ardvex::write_endpoint_file(1, "k", false, "p").has_value());
  ardvex::remove_endpoint_file_if_owned(me + 1);
  EXPECT_TRUE(fs::exists(home.data_root() / "endpoint.json")) << "another server's file stays";
  ardvex::remove_endpoint_file_if_owned(me);
  EXPECT_FALSE(fs::exists(home.data_root() / "endpoint.json"));
}
