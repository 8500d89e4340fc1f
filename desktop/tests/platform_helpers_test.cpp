#include "common/platform_helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::desktop {
namespace {

// An `xdg-open` first on PATH that only writes down what it was asked to open.
class RecordingOpener {
 public:
  RecordingOpener() : saved_path_(platform::env_value("PATH")) {
    const auto script = dir_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << log().string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~RecordingOpener() {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
  }
  std::filesystem::path log() const { return dir_.path() / "opened.log"; }
  // What was opened once `expected_lines` openings arrived (or 5 s passed).
  std::string opened(std::size_t expected_lines) const {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      text = platform::read_whole_file(log()).value_or("");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= expected_lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
  }

 private:
  ardvex::testing::TempDir dir_;
  std::optional<std::string> saved_path_;
};

TEST(DesktopPlatformHelpers, FileManagerOpensOnlyExistingLocalPaths) {
  ardvex::testing::TempHome home;
  RecordingOpener opener;
  std::filesystem::create_directories(home.path() / "Downloads");
  for (const char* refused : {"https://example.com/", "file:///tmp", "/tmp\tx", "/tmp\x7f", "/tmp/\xC2\x85",
                              "/no/such/folder", "~/missing"}) {
    open_in_file_manager(refused);
  }
  open_in_file_manager("~/Downloads");
  const auto canonical = std::filesystem::canonical(home.path() / "Downloads");
  EXPECT_EQ(opener.opened(1), canonical.string() + "\n");
}

TEST(DesktopPlatformHelpers, ReadsTheDownloadsFolderFromTheXdgUserFolders) {
  const std::filesystem::path home = "/home/u";
  EXPECT_EQ(parse_xdg_download_dir("XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home),
            home / "Téléchargements");
  EXPECT_EQ(parse_xdg_download_dir("# c\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n", home), "/data/dl");
  EXPECT_EQ(parse_xdg_download_dir("XDG_DOWNLOAD_DIR=\"$HOME\"\n", home), std::nullopt);
  EXPECT_EQ(parse_xdg_download_dir("XDG_DOWNLOAD_DIR=\"relative\"\n", home), std::nullopt);
  EXPECT_EQ(parse_xdg_download_dir("XDG_MUSIC_DIR=\"$HOME/Music\"\n", home), std::nullopt);

  ardvex::testing::TempHome temp;
  EXPECT_EQ(downloads_dir(), std::nullopt);
  std::filesystem::create_directories(temp.path() / "Downloads");
  EXPECT_EQ(downloads_dir(), temp.path() / "Downloads");
  std::filesystem::create_directories(temp.path() / ".config");
  std::filesystem::create_directories(temp.path() / "Téléchargements");
  std::ofstream(temp.path() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(downloads_dir(), temp.path() / "Téléchargements");
}

TEST(DesktopPlatformHelpers, DescribesTheMachineInOneLine) {
  constexpr std::uint64_t kGiB = 1ULL << 30;
  EXPECT_EQ(machine_size_text(16 * kGiB), "16G");
  EXPECT_EQ(machine_size_text(kGiB * 156 / 10), "16G");
  EXPECT_EQ(machine_size_text(999 * kGiB), "999G");
  EXPECT_EQ(machine_size_text(1000 * kGiB), "1.0T");
  EXPECT_EQ(machine_size_text(2048 * kGiB), "2.0T");
  EXPECT_EQ(hardware_label("  Brand X  ", 32 * kGiB, 954 * kGiB), "Brand X · 32G · 954G");
  EXPECT_EQ(hardware_label(" ", 32 * kGiB, std::nullopt), "32G");

  const auto machine = describe_machine();
  ASSERT_TRUE(machine.has_value());
  EXPECT_FALSE(machine->host_name.empty());
  EXPECT_NE(machine->hardware.find('G'), std::string::npos);
}

}  // namespace
}  // namespace ardvex::desktop
