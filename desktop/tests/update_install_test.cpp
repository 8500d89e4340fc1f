// The update install on a copied build: the automatic loop stages an
// archive of a newer desktop from a local https server (once, however often
// the program starts), the restart swaps it in and the new program runs and
// says its version; archives that are altered, refused or hold a version
// that does not start leave the previous folder in place.
#include "serve/update_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "app/self_update.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tls_file_server.hpp"
#include "serve/update_check.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"
#include "update_archives.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::read_text;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DesktopUpdateInstallProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    ::setenv("ARDVEX_CA_BUNDLE", server.ca_file().c_str(), 1);
    ::setenv("ARDVEX_UPDATE_URL", server.base_url().c_str(), 1);
    fs::create_directories(program().parent_path());
  }
  void TearDown() override {
    for (pid_t pid : started_programs()) ::kill(pid, SIGTERM);
    testing::wait_until([&] { return started_programs().empty(); }, std::chrono::seconds(20));
    set_ui_language("zh");
  }
  fs::path program() const { return apps.path() / "lumeri" / "lumeri_desktop"; }
  std::vector<pid_t> started_programs() const {
    return testing::own_children({.running_only = true, .command_holds = program().string()});
  }
  void write_program(const std::string& script) {
    std::ofstream(program(), std::ios::binary | std::ios::trunc) << script;
    fs::permissions(program(), static_cast<fs::perms>(0755));
  }
  // Packs `entries` and serves them as the newer version's installer.
  VerifiedInstaller offer(const std::vector<ArchiveEntry>& entries, const std::string& version) {
    const fs::path archive = files.path() / "ardvex-desktop-next.zip";
    testing::write_zip(archive, entries);
    const std::string digest = file_sha256_hex(archive).value();
    server.add_file("/dl/ardvex-desktop-next.zip", archive);
    std::ofstream(files.path() / "version.json", std::ios::trunc)
        << R"({"version":")" << version << R"(","linux":{"installer":")" << server.base_url()
        << R"(/dl/ardvex-desktop-next.zip","installer_sha256":")" << digest << R"("}})";
    server.add_file("/ardvex/version.json", files.path() / "version.json");
    return {archive, digest};
  }
  long installer_requests() const {
    const auto seen = server.targets_seen();
    return std::count(seen.begin(), seen.end(), "/dl/ardvex-desktop-next.zip");
  }
  DesktopHost host() {
    DesktopHost h;
    h.desktop_program = program();
    h.end_process = [this] { ended = true; };
    return h;
  }
  bool wait_staged(UpdateFrame& frame) {
    return testing::wait_until([&] { return frame.state().sign_in.update_staged_installer.has_value(); },
                               std::chrono::seconds(120));
  }

  ardvex::testing::TempHome home;
  ardvex::testing::TempDir apps;
  ardvex::testing::TempDir files;
  ardvex::testing::TlsFileServer server{files.path()};
  std::atomic<bool> ended = false;
};

TEST_F(DesktopUpdateInstallProcess, TheStagedUpdateInstallsAndTheRestartedProgramIsTheNewVersion) {
  const fs::path built = platform::current_executable().value().parent_path();
  fs::copy_file(built / "lumeri_desktop", program());
  fs::copy_file(built / "ardvex", program().parent_path() / "ardvex");
  const fs::path next_program = LUMERI_DESKTOP_NEXT_PROGRAM;
  offer({{.name = "lumeri_desktop", .source = next_program, .mode = S_IFREG | 0755},
         {.name = "ardvex", .source = built / "ardvex", .mode = S_IFREG | 0755}},
        LUMERI_DESKTOP_NEXT_VERSION);

  UpdateFrame first{Desktop(DesktopPrefs{}), host()};
  first.update(spawn_auto_update);
  ASSERT_TRUE(wait_staged(first));
  EXPECT_EQ(first.state().sign_in.update_staged_version, LUMERI_DESKTOP_NEXT_VERSION);
  // The next start finds the same offer and keeps the verified archive.
  UpdateFrame second{Desktop(DesktopPrefs{}), host()};
  second.update(spawn_auto_update);
  ASSERT_TRUE(wait_staged(second));
  EXPECT_EQ(second.state().sign_in.update_staged_installer, first.state().sign_in.update_staged_installer);
  EXPECT_EQ(installer_requests(), 1) << "downloaded once";

  second.update(apply_staged_update);
  EXPECT_EQ(second.state().sign_in.update_message, translate_ui_key("update.installing"));
  ASSERT_TRUE(testing::wait_until([&] { return ended.load(); }, std::chrono::seconds(150)))
      << second.state().sign_in.update_message.value_or("");
  EXPECT_EQ(file_sha256_hex(program()), file_sha256_hex(next_program));
  EXPECT_EQ(names_in(apps.path()), std::vector<std::string>{"lumeri"}) << "the previous folder goes once it ran";
  EXPECT_EQ(started_programs().size(), 1u) << "the new version runs on";

  // The new program says which version it is in its log.
  std::string log;
  for (const auto& entry : fs::directory_iterator(home.data_root() / "logs"))
    if (entry.path().filename().string().starts_with("desktop.log")) log += read_text(entry.path());
  EXPECT_NE(log.find("started after an update"), std::string::npos) << log;
  EXPECT_NE(log.find(LUMERI_DESKTOP_NEXT_VERSION), std::string::npos) << log;
}

// A restart into a version that does not start keeps the current one, says
// so, and keeps the staged update for another try.
TEST_F(DesktopUpdateInstallProcess, ARestartIntoAVersionThatEndsKeepsTheCurrentOne) {
  write_program("#!/bin/sh\necho old\n");
  offer({{.name = "lumeri_desktop", .content = "#!/bin/sh\nexit 3\n", .mode = S_IFREG | 0755}}, "99.0.0");
  UpdateFrame frame{Desktop(DesktopPrefs{}), host()};
  frame.update(spawn_auto_update);
  ASSERT_TRUE(wait_staged(frame));
  frame.update(apply_staged_update);
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().sign_in.update_busy; }, std::chrono::seconds(60)));
  const std::string failed = translate_ui_key_with_args("update.err.install", {{"e", ""}});
  EXPECT_TRUE(frame.state().sign_in.update_message.value_or("").starts_with(failed))
      << frame.state().sign_in.update_message.value_or("");
  EXPECT_FALSE(ended);
  EXPECT_TRUE(frame.state().sign_in.update_staged_installer.has_value());
  EXPECT_EQ(read_text(program()), "#!/bin/sh\necho old\n");
  EXPECT_EQ(names_in(apps.path()), std::vector<std::string>{"lumeri"});
}

TEST_F(DesktopUpdateInstallProcess, BrokenUpdatesLeaveThePreviousFolderInPlace) {
  const std::string old_program = "#!/bin/sh\necho old\n";
  const ArchiveEntry starts{.name = "lumeri_desktop", .content = "#!/bin/sh\nexec sleep 30\n", .mode = S_IFREG | 0755};
  struct Case {
    std::string what;
    std::vector<ArchiveEntry> entries;
    bool altered_after_verifying = false;
    InstallErrc kind = InstallErrc::Failed;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"altered after it was verified", {starts}, true, InstallErrc::Checksum, ""},
      {"an entry climbing out", {starts, {.name = "../escaped", .content = "x"}}, false, InstallErrc::Failed,
       "refused"},
      {"no program", {{.name = "ardvex", .content = "x", .mode = S_IFREG | 0755}}, false, InstallErrc::Failed,
       "holds no program"},
      {"a program that is not executable", {{.name = "lumeri_desktop", .content = "x"}}, false,
       InstallErrc::Failed, "holds no program"},
      {"a version that ends at once",
       {{.name = "lumeri_desktop", .content = "#!/bin/sh\nexit 3\n", .mode = S_IFREG | 0755}}, false,
       InstallErrc::Failed, "status 3"},
      {"a version whose window never opens", {starts}, false, InstallErrc::Failed, "did not open its window"},
  };
  for (const Case& c : cases) {
    write_program(old_program);
    VerifiedInstaller installer = offer(c.entries, "99.0.0");
    if (c.altered_after_verifying) std::ofstream(installer.path, std::ios::app) << "tail";
    const auto installed = install_update(installer, program(), std::chrono::milliseconds(1500));
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error().kind, c.kind) << c.what;
    EXPECT_NE(installed.error().context.find(c.says), std::string::npos) << c.what << ": " << installed.error().context;
    EXPECT_EQ(read_text(program()), old_program) << c.what;
    EXPECT_EQ(names_in(apps.path()), std::vector<std::string>{"lumeri"}) << c.what;
    EXPECT_TRUE(testing::wait_until([&] { return started_programs().empty(); })) << c.what << ": killed";
  }
  // The reason reads whole in the UI language: no system or English words
  // inside a Chinese message.
  set_ui_language("zh");
  write_program(old_program);
  const auto in_chinese = run_update_installer(
      offer({{.name = "lumeri_desktop", .content = "#!/bin/sh\nexit 3\n", .mode = S_IFREG | 0755}}, "99.0.1"),
      program());
  set_ui_language("en");
  ASSERT_TRUE(in_chinese.has_value());
  EXPECT_EQ(*in_chinese, "安装失败，已保留当前版本：新版本在打开窗口前就退出了（状态 3）");
  EXPECT_EQ(read_text(program()), old_program);
    std::ofstream(files.path() / "garbage.zip") << "not a zip archive";
  const auto garbage = install_update({files.path() / "garbage.zip", file_sha256_hex(files.path() / "garbage.zip").value()},
                                      program());
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(read_text(program()), old_program);
  EXPECT_FALSE(install_update({files.path() / "garbage.zip", ""}, "").has_value()) << "no program folder";
}

}  // namespace
}  // namespace ardvex::desktop
