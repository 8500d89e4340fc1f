#include "ardvex/common/profiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using ardvex::ProfileErrc;

namespace {

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  auto r = ardvex::platform::read_whole_file(p);
  return r ? *r : std::string("<unreadable>");
}

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

constexpr std::string_view kSymlinkSuffix = " 是符号链接，拒绝（profile 必须是真实目录，防写到隔离区外）";
constexpr std::string_view kCharsPrefix =
    "profile 名只能含字母/数字/下划线/短横（拒 / \\ . .. 等路径字符）: ";

}  // namespace

TEST(CommonProfiles, HomeDirFollowsWindowsVariablesThenHome) {
  ardvex::testing::TempHome home;
  struct Case {
    std::optional<std::string> userprofile, homedrive, homepath, home;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Users\\a", "D:", "\\x", "/h", "C:\\Users\\a"},
      {"", std::nullopt, std::nullopt, "/h", "/h"},  // empty counts as unset
      {std::nullopt, "C:", "\\Users\\b", "/h", "C:\\Users\\b"},
      {std::nullopt, "C:", std::nullopt, "/h", "/h"},  // drive alone is ignored
      {std::nullopt, "C:", "", "/h", "/h"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "."},
      {std::nullopt, std::nullopt, std::nullopt, "", "."},
  };
  for (const auto& c : cases) {
    set_or_unset("USERPROFILE", c.userprofile);
    set_or_unset("HOMEDRIVE", c.homedrive);
    set_or_unset("HOMEPATH", c.homepath);
    set_or_unset("HOME", c.home);
    EXPECT_EQ(ardvex::resolve_home_dir(), fs::path(c.expected)) << c.expected;
    EXPECT_EQ(ardvex::resolve_data_root(), fs::path(c.expected) / ".ardvex");
  }
}

TEST(CommonProfiles, ValidatesNames) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"default", std::nullopt},
      {"Work_2-b", std::nullopt},
      {std::string(64, 'a'), std::nullopt},
      {std::string(65, 'a'), "profile 名须 1-64 字符: \"" + std::string(65, 'a') + "\""},
      {"", "profile 名须 1-64 字符: \"\""},
      {std::string(62, 'a') + "\"\n" + std::string(1, '\0'),
       "profile 名须 1-64 字符: \"" + std::string(62, 'a') + "\\\"\\n\\0\""},
      {"..", std::string(kCharsPrefix) + ".."},
      {"a/b", std::string(kCharsPrefix) + "a/b"},
      {"a\\b", std::string(kCharsPrefix) + "a\\b"},
      {"caf\xC3\xA9", std::string(kCharsPrefix) + "caf\xC3\xA9"},
      {"two words", std::string(kCharsPrefix) + "two words"},
  };
  for (const auto& c : cases) {
    auto r = ardvex::validate_profile_name(c.name);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().kind, ProfileErrc::InvalidName);
      EXPECT_EQ(r.error().context, *c.error);
    }
  }
}

TEST(CommonProfiles, ReadsActiveProfileMarker) {
  ardvex::testing::TempHome home;
  const fs::path root = home.data_root();
  struct Case {
    std::optional<std::string> content;  // nothing: no marker file
    std::optional<std::string> name;     // nothing: an error is expected
    std::string error_prefix;
  };
  const Case cases[] = {
      {std::nullopt, "default", ""},
      {"work", "work", ""},
      {"work\n  ", "work", ""},
      {"\xE3\x80\x80work\t", "work", ""},  // ideographic space is white space too
      {"", std::nullopt, "active_profile 标记内容非法: "},
      {"  \n", std::nullopt, "active_profile 标记内容非法: "},
      {"..", std::nullopt, "active_profile 标记内容非法: "},
      {"../etc", std::nullopt, "active_profile 标记内容非法: "},
      {"\xFF\xFE", std::nullopt, "读取 active_profile 失败: "},
  };
  for (const auto& c : cases) {
    fs::remove(root / "active_profile");
    if (c.content) write_file(root / "active_profile", *c.content);
    auto r = ardvex::read_active_profile_name(root);
    if (c.name) {
      ASSERT_TRUE(r.has_value()) << r.error().context;
      EXPECT_EQ(*r, *c.name);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error().kind, ProfileErrc::BadMarker);
      EXPECT_TRUE(r.error().context.starts_with(c.error_prefix + (root / "active_profile").string()))
          << r.error().context;
      // Nothing is resolved outside `profiles` when the marker is bad.
      EXPECT_FALSE(ardvex::resolve_active_profile_dir().has_value());
      EXPECT_FALSE(fs::exists(root / "etc"));
    }
  }
  EXPECT_EQ(*ardvex::read_active_profile_name(home.path() / "nowhere" / ".ardvex"), "default");
}

TEST(CommonProfiles, ResolutionCreatesDefaultProfileWithPrivateRoot) {
  ardvex::testing::TempHome home;
  EXPECT_EQ(*ardvex::current_profile_name(), "default");
  EXPECT_TRUE(ardvex::list_profiles().empty());
  auto dir = ardvex::resolve_active_profile_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().context;
  EXPECT_EQ(*dir, home.data_root() / "profiles" / "default");
  EXPECT_TRUE(fs::is_directory(*dir));
  struct stat st {};
  ASSERT_EQ(::stat(home.data_root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(home.data_root() / "active_profile"));
}

TEST(CommonProfiles, MovesOlderConfigOnce) {
  ardvex::testing::TempHome home;
  const fs::path root = home.data_root();
  write_file(root / "config.toml", "serve_port = 1\n");
  auto dir = ardvex::resolve_active_profile_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().context;
  EXPECT_EQ(read_file(root / "profiles" / "default" / "config.toml"), "serve_port = 1\n");
  EXPECT_FALSE(fs::exists(root / "config.toml"));

  write_file(root / "config.toml", "serve_port = 2\n");
  ASSERT_TRUE(ardvex::resolve_active_profile_dir().has_value());
  EXPECT_EQ(read_file(root / "config.toml"), "serve_port = 2\n");
  EXPECT_EQ(read_file(root / "profiles" / "default" / "config.toml"), "serve_port = 1\n");
}

TEST(CommonProfiles, ListsRealFoldersInByteOrder) {
  ardvex::testing::TempHome home;
  const fs::path profiles = home.data_root() / "profiles";
  for (const char* n : {"b", "A", "a", "not a valid name"}) fs::create_directories(profiles / n);
  write_file(profiles / "c", "plain file");
  fs::create_directories(home.path() / "elsewhere");
  fs::create_directory_symlink(home.path() / "elsewhere", profiles / "linked");
  EXPECT_EQ(ardvex::list_profiles(), (std::vector<std::string>{"A", "a", "b", "not a valid name"}));
}

TEST(CommonProfiles, CreatesAndSwitchesProfiles) {
  ardvex::testing::TempHome home;
  const fs::path root = home.data_root();
  ASSERT_TRUE(ardvex::create_profile("work").has_value());
  EXPECT_TRUE(fs::is_directory(root / "profiles" / "work"));
  EXPECT_FALSE(fs::exists(root / "profiles" / "work" / "config.toml"));
  EXPECT_EQ(*ardvex::current_profile_name(), "default");  // creating does not switch

  auto again = ardvex::create_profile("work");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().context, "profile 已存在: work");

  write_file(root / "active_profile", "bad/name");  // a damaged marker is repaired by switching
  ASSERT_TRUE(ardvex::switch_active_profile("work").has_value());
  EXPECT_EQ(read_file(root / "active_profile"), "work");
  EXPECT_EQ(*ardvex::current_profile_name(), "work");
  EXPECT_EQ(*ardvex::resolve_active_profile_dir(), root / "profiles" / "work");
  for (const auto& e : fs::directory_iterator(root)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }

  auto missing = ardvex::switch_active_profile("ghost");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().context, "profile 不存在: ghost（先 `ardvex config profile new ghost`）");
  EXPECT_EQ(*ardvex::current_profile_name(), "work");
}

TEST(CommonProfiles, PlainFilesInPlaceOfProfileFolders) {
  ardvex::testing::TempHome home;
  write_file(home.data_root() / "profiles" / "solid", "x");
  auto created = ardvex::create_profile("solid");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().context, "profile 已存在: solid");
  auto switched = ardvex::switch_active_profile("solid");
  ASSERT_FALSE(switched.has_value());
  EXPECT_EQ(switched.error().kind, ProfileErrc::NotFound);
}

TEST(CommonProfiles, RefusesSymlinkedFolders) {
  struct Case {
    const char* what;
    bool link_profiles_folder;  // else link one profile folder
  };
  for (const Case& c : {Case{"profile folder", false}, Case{"profiles folder", true}}) {
    ardvex::testing::TempHome home;
    const fs::path root = home.data_root();
    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside / "evil");
    fs::create_directories(root / "profiles");
    fs::path link;
    if (c.link_profiles_folder) {
      fs::remove(root / "profiles");
      link = root / "profiles";
    } else {
      link = root / "profiles" / "evil";
    }
    fs::create_directory_symlink(outside, link);
    const std::string expected = link.string() + std::string(kSymlinkSuffix);

    auto switched = ardvex::switch_active_profile("evil");
    ASSERT_FALSE(switched.has_value()) << c.what;
    EXPECT_EQ(switched.error().kind, ProfileErrc::SymlinkedDir);
    EXPECT_EQ(switched.error().context, expected);
    EXPECT_FALSE(fs::exists(root / "active_profile"));

    auto created = ardvex::create_profile(c.link_profiles_folder ? "fresh" : "evil");
    ASSERT_FALSE(created.has_value()) << c.what;
    EXPECT_EQ(created.error().context, expected);
    EXPECT_FALSE(fs::exists(outside / "fresh"));

    write_file(root / "active_profile", "evil");
    auto resolved = ardvex::resolve_active_profile_dir();
    ASSERT_FALSE(resolved.has_value()) << c.what;
    EXPECT_EQ(resolved.error().context, expected);
    if (!c.link_profiles_folder) {
      EXPECT_TRUE(ardvex::list_profiles().empty());
    }
  }
}
