// The self-update against a local https server whose CA only the test
// trusts (ARDVEX_CA_BUNDLE): manifest outcomes, the verified download, the
// staged installer of the automatic loop, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/background.hpp"
#include "app/self_update.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/sha256.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tls_file_server.hpp"
#include "serve/update_check.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

std::string text_of(std::string_view key) { return std::string(translate_ui_key(key)); }

TEST(DesktopUpdateCheck, VersionTriplesAndManifests) {
  set_ui_language("en");
  struct Version {
    std::string text;
    std::optional<VersionTriple> triple;
  };
  for (const Version& v : {Version{"0.4.9", VersionTriple{0, 4, 9}}, Version{" v0.4.10 ", VersionTriple{0, 4, 10}},
                           Version{"vv1.+2.3", VersionTriple{1, 2, 3}}, Version{"0.5", std::nullopt},
                           Version{"0.5.0-beta", std::nullopt}, Version{"0.-1.0", std::nullopt},
                           Version{"0.4.4294967296", std::nullopt}, Version{"0. 4.9", std::nullopt}}) {
    EXPECT_EQ(parse_version_triple(v.text), v.triple) << v.text;
  }
  struct Manifest {
    std::string json;
    UpdateCheck outcome;
  };
  const Manifest manifests[] = {
      {R"({"version":"0.4.9","linux":{"installer":"https://h/x"}})", UpToDate{}},
      {R"({"version":" v0.4.9 "})", UpToDate{}},
      {R"({"version":"0.4.8","linux":{"installer":"https://h/x"}})", UpToDate{}},
      {R"({"version":"0.4.10","windows":{"installer":"https://h/x.exe"}})", PendingPlatform{"0.4.10"}},
      {R"({"version":"0.5.0","linux":{"installer":"https://h/x.sh","installer_sha256":"AB"}})",
       UpdateOfferInfo{"0.5.0", "https://h/x.sh", "AB"}},
      {R"({"version":"0.5.0","linux":{"installer":"https://h/x.sh","installer_sha256":""}})",
       UpdateOfferInfo{"0.5.0", "https://h/x.sh", std::nullopt}},
      {R"({"version":"0.5.0","linux":{"installer":"http://h/x.sh"}})", UpdateFailed{text_of("update.err.insecure_url")}},
      {R"({"version":"0.5.0","linux":{"installer":"HTTPS://h/x.sh"}})", UpdateFailed{text_of("update.err.insecure_url")}},
      {R"({"version":"0.5.0","linux":{"installer":""}})", UpdateFailed{text_of("update.err.bad_manifest")}},
      {R"({"version":"0.5"})", UpdateFailed{text_of("update.err.bad_manifest")}},
      {"not json", UpdateFailed{text_of("update.err.bad_manifest")}},
  };
  for (const Manifest& m : manifests) EXPECT_EQ(read_update_manifest(m.json), m.outcome) << m.json;
}

TEST(DesktopUpdateCheck, InstallerNamesAndWaitsOfTheLoop) {
  EXPECT_EQ(installer_file_name("0.5.0", "https://h/a/setup.exe?sig=1#x"), "ardvex-desktop-0.5.0.exe");
  EXPECT_EQ(installer_file_name("0.5.0", "https://h/a/setup"), "ardvex-desktop-0.5.0");
  EXPECT_EQ(installer_file_name("0.5.0", "https://h/a/x.averyveryverylongext"), "ardvex-desktop-0.5.0");
  std::uint32_t count = 0;
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 6; ++i) {
    const AutoUpdateWait next = next_auto_update_wait(AutoUpdateOutcome::Kind::PendingPlatform, count);
    count = next.pending_count;
    waits.push_back(next.wait);
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{kPendingPlatformRetry, kPendingPlatformRetry,
                                                      kPendingPlatformRetry, kPendingPlatformRetry,
                                                      kAutoUpdateInterval, kAutoUpdateInterval}));
  EXPECT_EQ(next_auto_update_wait(AutoUpdateOutcome::Kind::Nothing, count).pending_count, 0u);
  EXPECT_EQ(next_auto_update_wait(AutoUpdateOutcome::Kind::PendingPlatform, UINT32_MAX).pending_count, UINT32_MAX);
}

class DesktopSelfUpdateProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    ::setenv("ARDVEX_CA_BUNDLE", server.ca_file().c_str(), 1);
    ::setenv("ARDVEX_UPDATE_URL", server.base_url().c_str(), 1);
    installer_body = "#!/bin/sh\necho new version\n";
    write(files.path() / "installer.sh", installer_body);
    server.add_file("/ardvex/version.json", manifest_path());
    server.add_file("/dl/ardvex-0.5.0.sh", files.path() / "installer.sh");
  }
  fs::path manifest_path() const { return files.path() / "version.json"; }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  void offer(const std::string& checksum) {
    write(manifest_path(), R"({"version":"0.5.0","linux":{"installer":")" + server.base_url() +
                               R"(/dl/ardvex-0.5.0.sh","installer_sha256":")" + checksum + R"("}})");
  }
  const SignInState& update() { return frame.state().sign_in; }
  bool wait_idle() {
    return testing::wait_until([&] { return !update().update_busy; }, std::chrono::seconds(60));
  }

  ardvex::testing::TempHome home;
  ardvex::testing::TempDir files;
  ardvex::testing::TlsFileServer server{files.path()};
  std::string installer_body;
  UpdateFrame frame{Desktop(DesktopPrefs{}), DesktopHost{}};
};

TEST_F(DesktopSelfUpdateProcess, ManualCheckDownloadAndInstall) {
  write(manifest_path(), R"({"version":"0.4.9","linux":{"installer":"https://127.0.0.1/x"}})");
  frame.update(spawn_check_for_update);
  EXPECT_TRUE(update().update_busy);
  frame.update(spawn_check_for_update);  // ignored while busy
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(update().update_message, text_of("update.up_to_date"));

  write(manifest_path(), R"({"version":"0.6.0","windows":{"installer":"https://127.0.0.1/x.exe"}})");
  frame.update(spawn_check_for_update);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(update().update_message, translate_ui_key_with_args("update.pending_platform", {{"version", "0.6.0"}}));
  EXPECT_FALSE(update().update_available);

  offer(sha256_hex(installer_body).value());
  frame.update(spawn_check_for_update);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(update().update_available);
  EXPECT_EQ(update().update_available->version, "0.5.0");
  frame.update(spawn_download_update);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(update().update_downloaded_installer) << update().update_message.value_or("");
  const fs::path installer = update().update_downloaded_installer->path;
  EXPECT_EQ(update().update_downloaded_installer->sha256, sha256_hex(installer_body).value());
  EXPECT_EQ(installer, home.path() / ".ardvex" / "updates" / "ardvex-desktop-0.5.0.sh");
  std::ifstream in(installer, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer_body);
  EXPECT_EQ(update().update_message, text_of("update.ready"));

  // This frame's host names no program folder to install into.
  frame.update(spawn_install_update);
  EXPECT_EQ(update().update_message, text_of("update.installing"));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(update().update_message->starts_with("Install failed; current version kept: ")) << *update().update_message;
}

long requests_for(const ardvex::testing::TlsFileServer& server, const std::string& target) {
  const auto seen = server.targets_seen();
  return std::count(seen.begin(), seen.end(), target);
}

// The tray's item: a found update is only checked again (its download is
// the Settings page's), a downloaded one is installed, nothing while busy.
TEST_F(DesktopSelfUpdateProcess, TheTrayStepChecksInstallsOrWaits) {
  offer(sha256_hex(installer_body).value());
  frame.update(run_tray_update_step);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(update().update_available) << "first a check";
  frame.update(run_tray_update_step);
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(update().update_downloaded_installer) << "a found update is checked again, not downloaded";
  EXPECT_EQ(requests_for(server, "/ardvex/version.json"), 2);
  EXPECT_EQ(requests_for(server, "/dl/ardvex-0.5.0.sh"), 0);
  frame.update(spawn_download_update);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(update().update_downloaded_installer);
  frame.update(run_tray_update_step);
  EXPECT_EQ(update().update_message, text_of("update.installing")) << "then the install";
  frame.update(run_tray_update_step);
  EXPECT_EQ(update().update_message, text_of("update.installing")) << "nothing while busy";
  ASSERT_TRUE(wait_idle());
}

// An installer already stored that still verifies is not fetched again;
// one that changed on disk is.
TEST_F(DesktopSelfUpdateProcess, AStoredInstallerThatVerifiesIsNotDownloadedAgain) {
  offer(sha256_hex(installer_body).value());
  frame.update(spawn_check_for_update);
  ASSERT_TRUE(wait_idle());
  frame.update(spawn_download_update);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(update().update_downloaded_installer);
  const fs::path stored = update().update_downloaded_installer->path;
  frame.update(spawn_download_update);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(update().update_downloaded_installer->path, stored);
  EXPECT_EQ(requests_for(server, "/dl/ardvex-0.5.0.sh"), 1);
  write(stored, "changed on disk");
  frame.update(spawn_download_update);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(requests_for(server, "/dl/ardvex-0.5.0.sh"), 2);
  std::ifstream in(stored, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer_body);
}

TEST_F(DesktopSelfUpdateProcess, AMismatchedChecksumWritesNothing) {
  offer(std::string(64, 'a'));
  fs::create_directories(home.path() / ".ardvex" / "updates");
  write(home.path() / ".ardvex" / "updates" / "ardvex-desktop-0.4.0.sh", "old");
  write(home.path() / ".ardvex" / "updates" / "notes.txt", "keep");
  frame.update(spawn_check_for_update);
  ASSERT_TRUE(wait_idle());
  frame.update(spawn_download_update);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(update().update_message, text_of("update.err.checksum"));
  EXPECT_FALSE(update().update_downloaded_installer);
  EXPECT_TRUE(update().update_available) << "the download can be tried again";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home.path() / ".ardvex" / "updates"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"}) << "old installers go, nothing new lands";
}

// The automatic loop downloads, verifies and stages; a manual check then
// only says "restart", and a restart whose installer is gone drops it.
TEST_F(DesktopSelfUpdateProcess, TheAutomaticLoopStagesAVerifiedInstaller) {
  offer(sha256_hex(installer_body).value());
  frame.update(spawn_auto_update);
  ASSERT_TRUE(testing::wait_until([&] { return update().update_staged_version.has_value(); },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(update().update_staged_version, "0.5.0");
  EXPECT_FALSE(update().update_busy);
  ASSERT_TRUE(update().update_staged_installer);
  EXPECT_TRUE(fs::exists(update().update_staged_installer->path));
  frame.update(spawn_check_for_update);
  EXPECT_EQ(update().update_message, text_of("update.installed_restart"));
  EXPECT_FALSE(update().update_busy) << "no check runs";

  fs::remove(update().update_staged_installer->path);
  frame.update(apply_staged_update);
  EXPECT_EQ(update().update_message, text_of("update.err.installer_gone"));
  EXPECT_FALSE(update().update_staged_version);
  frame.update(apply_staged_update);
  EXPECT_EQ(update().update_message, text_of("update.err.not_bundled"));
}

}  // namespace
}  // namespace ardvex::desktop
