#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/desktop_prefs.hpp"
#include "ui/ui_text.hpp"
#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "support.hpp"

namespace ardvex::desktop {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopPrefs, EachKeyFallsBackOnItsOwn) {
  struct Case {
    const char* name;
    const char* toml;
    DesktopPrefs expected;
  };
  DesktopPrefs dark_en;
  dark_en.theme = "dark";
  dark_en.lang = "en";
  DesktopPrefs no_update;
  no_update.auto_update = false;
  DesktopPrefs one_stamp;
  one_stamp.word_timestamps = {{"asr:small", true}};
  one_stamp.model_overrides = {{"chat", "qwen3:4b"}};
  DesktopPrefs hot;
  hot.hotwords = "ardvex、GGUF";
  hot.hide_dock_icon = true;
  const Case cases[] = {
      {"empty", "", DesktopPrefs{}},
      {"dark english", "theme = \"dark\"\nlang = \"en\"\n", dark_en},
      {"case matters", "theme = \"Dark\"\nlang = \"EN\"\n", DesktopPrefs{}},
      {"empty theme and a number", "theme = \"\"\nlang = 3\n", DesktopPrefs{}},
      {"switch as text", "auto_update = \"false\"\n", DesktopPrefs{}},
      {"switch as bool", "auto_update = false\n", no_update},
      {"only booleans in toggle maps",
       "[word_timestamps]\n\"asr:small\" = true\n\"asr:big\" = \"yes\"\n[model_overrides]\nchat = "
       "\"qwen3:4b\"\nocr = 1\n",
       one_stamp},
      {"map of the wrong type", "word_timestamps = 3\n", DesktopPrefs{}},
      {"unknown keys ignored", "hotwords = \"ardvex、GGUF\"\nhide_dock_icon = true\ncolour = \"red\"\n", hot},
      {"not toml loses readable keys too", "theme = \"dark\"\nlang = \"en\n", DesktopPrefs{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_desktop_prefs(c.toml), c.expected);
  }
}

TEST(DesktopPrefs, WrittenTextReadsBackTheSameRecord) {
  DesktopPrefs p;
  p.idle_sleep = false;
  p.theme = "dark";
  p.lang = "en";
  p.model_overrides = {{"chat", "qwen3:4b"}, {"translate", "hy-mt:1.8b"}};
  p.diarization = {{"asr:x", false}};
  p.biasing = {{"asr:x", true}};
  p.hotwords = "欧阳, \"quoted\"";
  EXPECT_EQ(parse_desktop_prefs(desktop_prefs_to_toml(p)), p);
}

class DesktopPrefsFile : public ::testing::Test {
 protected:
  ardvex::testing::TempHome home;
  std::filesystem::path cli = testing::built_cli_program();
  std::filesystem::path file() const { return home.data_root() / "profiles" / "default" / "desktop.toml"; }
};

TEST_F(DesktopPrefsFile, LivesBesideTheActiveConfig) {
  ASSERT_EQ(desktop_prefs_path(cli), file());
  EXPECT_EQ(load_desktop_prefs(cli), DesktopPrefs{}) << "no desktop.toml yet";
}

TEST_F(DesktopPrefsFile, SaveReplacesTheFileWholeAndDropsUnknownKeys) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "theme = \"dark\"\nmine = \"hand-written\"\n";
  DesktopPrefs p = load_desktop_prefs(cli);
  EXPECT_EQ(p.theme, "dark");
  p.lang = "en";
  EXPECT_EQ(save_desktop_prefs(cli, p), std::nullopt);
  EXPECT_EQ(load_desktop_prefs(cli), p);
  EXPECT_EQ(read_text(file()).find("mine"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A save killed before its rename left its temporary; the next save removes
// it, never the temporary of a save still running.
TEST_F(DesktopPrefsFile, TheNextSaveSweepsTheTemporaryOfAKilledSave) {
  std::filesystem::create_directories(file().parent_path());
  auto ended = platform::ChildProcess::spawn({.program = "/bin/true"});
  ASSERT_TRUE(ended);
  const auto dead = static_cast<unsigned>(ended->pid());
  ended->wait();
  auto running = platform::ChildProcess::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(running);
  const auto dead_temp = file().parent_path() / atomic_temp_name(file(), dead, 0);
  const auto live_temp = file().parent_path() / atomic_temp_name(file(), static_cast<unsigned>(running->pid()), 0);
  std::ofstream(dead_temp) << "theme = \"dark\"\n";
  std::ofstream(live_temp) << "theme = \"dark\"\n";

  save_desktop_prefs(cli, DesktopPrefs{});
  EXPECT_FALSE(std::filesystem::exists(dead_temp));
  EXPECT_TRUE(std::filesystem::exists(live_temp)) << "its save still runs";
  EXPECT_EQ(load_desktop_prefs(cli), DesktopPrefs{});
  running->kill();
  running->wait();
}

// A file that cannot be written is named in the UI's language; the
// system's own English words stay in the log.
TEST_F(DesktopPrefsFile, AFailedSaveNamesTheFileInTheUiLanguage) {
  // A folder where the file belongs: the rename onto it fails, even for root.
  std::filesystem::create_directories(file());
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    set_ui_language(lang);
    const std::optional<std::string> said = save_desktop_prefs(cli, DesktopPrefs{});
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, translate_ui_key_with_args("settings.prefs_write_failed", {{"path", file().string()}}));
    EXPECT_EQ(said->find("directory"), std::string::npos) << *said;
  }
  set_ui_language("zh");
  EXPECT_TRUE(std::filesystem::is_directory(file())) << "nothing was put in its place";
}

TEST_F(DesktopPrefsFile, WithoutTheCommandLineProgramNothingIsReadOrWritten) {
  const std::filesystem::path missing = home.path() / "no-such-ardvex";
  EXPECT_EQ(desktop_prefs_path(missing), std::nullopt);
  DesktopPrefs p;
  p.theme = "dark";
  EXPECT_TRUE(save_desktop_prefs(missing, p).has_value()) << "a save that cannot happen says so";
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(load_desktop_prefs(missing), DesktopPrefs{});
}

TEST_F(DesktopPrefsFile, OutputThatIsNotTheExpectedJsonGivesNoPath) {
  // A stand-in that prints something else than config show's JSON.
  const auto fake = home.path() / "fake-ardvex";
  for (const char* body :
       {"echo not json", "echo '{\"path\": 3}'", "echo '{\"path\": \"config.toml\"}'", "exit 2"}) {
    std::ofstream(fake) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    EXPECT_EQ(desktop_prefs_path(fake), std::nullopt) << body;
  }
}

}  // namespace
}  // namespace ardvex::desktop
