#include "ardvex/cloud/auth_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::cloud {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class CloudAuthStore : public ::testing::Test {
 protected:
  fs::path dir() const { return *resolve_active_profile_dir(); }
  void write_raw(const std::string& text) const {
    std::ofstream(auth_file_in(dir()), std::ios::binary) << text;
  }
  ardvex::testing::TempHome home_;
};

TEST_F(CloudAuthStore, WritesPrettyPrivateFileThatReadsBack) {
  // An older file readable by others is replaced by a private one.
  write_raw("{}");
  ::chmod(auth_file_in(dir()).c_str(), 0644);
  ASSERT_TRUE(write_auth_in(dir(), {"a@b.c", "key-1", "kid-1"}).has_value());
  std::ifstream in(auth_file_in(dir()), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"email\": \"a@b.c\",\n  \"token\": \"key-1\",\n  \"key_id\": \"kid-1\"\n}");
  EXPECT_EQ(mode_of(auth_file_in(dir())), 0600u);
  for (const auto& entry : fs::directory_iterator(dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("auth.json.tmp")) << entry.path();
  }
  auto loaded = load_auth();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, (records::Auth{"a@b.c", "key-1", "kid-1"}));
  EXPECT_EQ(load_stored_api_key(), "key-1");
}

TEST_F(CloudAuthStore, ReadingRules) {
  struct Case {
    std::string text;
    bool signed_in;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {R"({"email":"a@b.c","token":"k"})", true, "k"},
      {R"({"email":"a@b.c","token":"k","key_id":null,"extra":1})", true, "k"},
      {R"({"email":"a@b.c","token":""})", true, std::nullopt},
      {R"(["a@b.c","k"])", true, "k"},
      {R"({"email":"a@b.c"})", false, std::nullopt},
      {R"({"email":"a@b.c","token":"k","token":"j"})", false, std::nullopt},
      {R"({"email":"a@b.c","token":"k"} x)", false, std::nullopt},
      {R"({"email":"a@b.c","token":7})", false, std::nullopt},
      {"{\"email\":\"a\xFF@b.c\",\"token\":\"k\"}", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    write_raw(c.text);
    EXPECT_EQ(load_auth().has_value(), c.signed_in) << c.text;
    EXPECT_EQ(load_stored_api_key(), c.key) << c.text;
  }
  fs::remove(auth_file_in(dir()));
  EXPECT_FALSE(load_auth().has_value());
}

TEST_F(CloudAuthStore, UnwritableFolderGivesTheWriteText) {
  // A file where the profile folder should be.
  const fs::path missing = home_.path() / "not-a-folder";
  std::ofstream(missing) << "x";
  auto written = write_auth_in(missing, {"a@b.c", "k", "id"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, CloudErrc::Io);
  EXPECT_EQ(written.error().message, std::string(kWriteTokenFailed) + (missing / "auth.json").string());
  EXPECT_TRUE(written.error().cause.has_value());
}

}  // namespace
}  // namespace ardvex::cloud
