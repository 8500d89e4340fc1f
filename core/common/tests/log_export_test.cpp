#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <map>

#include "ardvex/common/logging.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  std::string content;
  uint16_t method;
  std::tm mtime;
};

std::vector<Entry> read_archive(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::vector<Entry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, content.data(), st.size);
    zip_fclose(f);
    std::tm tm{};
    localtime_r(&st.mtime, &tm);  // zip times are local DOS times
    out.push_back({st.name, content, st.comp_method, tm});
  }
  zip_close(z);
  return out;
}

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(CommonLogExport, ArchivesEnvAndRegularLogFiles) {
  ardvex::testing::TempHome home;
  const fs::path logs = home.data_root() / "logs";
  write_file(logs / "cli.log.2026-12-16", "line one\nline two\n");
  write_file(logs / "gpustat.jsonl", std::string(200000, 'g'));
  write_file(logs / "nested" / "inner.log", "skipped");
  write_file(logs / "bad-\xFF-name.log", "skipped");
  const fs::path target = home.path() / "out.zip";
  write_file(target, "an older archive");

  auto summary = ardvex::log::export_logs(target, "ardvex cli v0.1.0\nos=linux\n");
  ASSERT_TRUE(summary.has_value()) << summary.error().context;
  EXPECT_EQ(summary->entries, 3u);
  EXPECT_TRUE(summary->unreadable.empty());
  const auto entries = read_archive(target);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "env.txt");
  EXPECT_EQ(entries[0].content, "ardvex cli v0.1.0\nos=linux\n");
  std::map<std::string, std::string> logs_in_zip;
  for (size_t i = 1; i < entries.size(); ++i) logs_in_zip[entries[i].name] = entries[i].content;
  EXPECT_EQ(logs_in_zip,
            (std::map<std::string, std::string>{{"logs/cli.log.2026-12-16", "line one\nline two\n"},
                                                {"logs/gpustat.jsonl", std::string(200000, 'g')}}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.mtime.tm_year, 80) << e.name;
    EXPECT_EQ(e.mtime.tm_mon, 0) << e.name;
    EXPECT_EQ(e.mtime.tm_mday, 1) << e.name;
    EXPECT_EQ(e.mtime.tm_hour, 0) << e.name;
    EXPECT_EQ(e.mtime.tm_min, 0) << e.name;
  }
  EXPECT_FALSE(fs::exists(home.path() / "out.zip.tmp"));
}

TEST(CommonLogExport, MissingLogsFolderAndMissingTargetFolder) {
  ardvex::testing::TempHome home;
  const fs::path target = home.path() / "only-env";
  auto summary = ardvex::log::export_logs(target, "env");
  ASSERT_TRUE(summary.has_value()) << summary.error().context;
  EXPECT_EQ(summary->entries, 1u);
  const auto entries = read_archive(target);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "env.txt");
  EXPECT_FALSE(fs::exists(home.path() / "only-env.zip.tmp"));

  auto failed = ardvex::log::export_logs(home.path() / "no" / "such" / "x.zip", "env");
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(home.path() / "no"));
}

// A killed export leaves its own "<name>.zip.tmp" and libzip's
// "<name>.zip.tmp.XXXXXX" beside the archive; the next export removes them,
// and nothing else that merely looks alike.
TEST(CommonLogExport, TheNextExportSweepsWhatKilledExportsLeft) {
  ardvex::testing::TempHome home;
  struct Case {
    std::string name;
    bool swept;
  };
  const Case cases[] = {
      {"ardvex-logs-1798000000000.zip.tmp", true},
      {"ardvex-logs-1798000000000.zip.tmp.Ab12Cd", true},
      {"report.zip.tmp", true},  // the name this export was given
      {"report.zip.tmp.x9Y8z7", true},
      {"ardvex-logs-1798000000000.zip", false},  // a finished archive
      {"ardvex-logs-draft.zip.tmp", false},
      {"notes.zip.tmp", false},
      {"report.zip.tmp.toolong1", false},
  };
  for (const Case& c : cases) std::ofstream(home.path() / c.name) << "partial";
  auto summary = ardvex::log::export_logs(home.path() / "report.zip", "env");
  ASSERT_TRUE(summary.has_value()) << summary.error().context;
  EXPECT_TRUE(fs::exists(home.path() / "report.zip"));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(home.path() / c.name), !c.swept) << c.name;
}

TEST(CommonLogExport, DefaultArchivePath) {
  ardvex::testing::TempHome home;
  EXPECT_EQ(ardvex::log::default_logs_archive_path(1765872000123),
            home.path() / "ardvex-logs-1765872000123.zip");
  std::ofstream(home.path() / "Desktop") << "a file, not a folder";
  EXPECT_EQ(ardvex::log::default_logs_archive_path(5), home.path() / "ardvex-logs-5.zip");
  fs::remove(home.path() / "Desktop");
  fs::create_directory(home.path() / "Desktop");
  EXPECT_EQ(ardvex::log::default_logs_archive_path(0), home.path() / "Desktop" / "ardvex-logs-0.zip");
}

// Far more log files than the process may hold open at once: each is copied
// and closed in turn, so none is left out.
TEST(CommonLogExport, ExportsMoreFilesThanTheOpenFileLimit) {
  ardvex::testing::TempHome home;
  const fs::path logs = home.data_root() / "logs";
  constexpr int kLimit = 64;
  constexpr int kFiles = 300;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "cli.log.day-" + std::to_string(i);
    expected["logs/" + name] = "line of file " + std::to_string(i) + "\n";
    write_file(logs / name, expected["logs/" + name]);
  }
  const fs::path target = home.path() / "many.zip";
  ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals&) {
    const rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    auto summary = ardvex::log::export_logs(target, "env");
    if (!summary) return 3;
    if (!summary->unreadable.empty()) return 4;
    return summary->entries == kFiles + 1 ? 0 : 5;
  });
  ASSERT_EQ(child.wait(), 0);
  std::map<std::string, std::string> archived;
  for (const auto& e : read_archive(target)) archived[e.name] = e.content;
  EXPECT_EQ(archived.erase("env.txt"), 1u);
  EXPECT_EQ(archived, expected);
}

// A file that cannot be opened (a write-only one, even for root) is named
// in the summary and the rest are still archived.
TEST(CommonLogExport, NamesAFileItCannotRead) {
  ardvex::testing::TempHome home;
  const fs::path logs = home.data_root() / "logs";
  write_file(logs / "cli.log.2026-12-16", "kept\n");
  fs::create_symlink("/proc/sys/vm/drop_caches", logs / "serve.log.2026-12-16");
  const fs::path target = home.path() / "part.zip";
  auto summary = ardvex::log::export_logs(target, "env");
  ASSERT_TRUE(summary.has_value()) << summary.error().context;
  EXPECT_EQ(summary->entries, 2u);
  ASSERT_EQ(summary->unreadable.size(), 1u);
  EXPECT_EQ(summary->unreadable[0].name, "serve.log.2026-12-16");
  EXPECT_FALSE(summary->unreadable[0].reason.empty());
  const auto entries = read_archive(target);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "logs/cli.log.2026-12-16");
  EXPECT_EQ(entries[1].content, "kept\n");
}
