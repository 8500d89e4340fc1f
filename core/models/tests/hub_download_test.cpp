#include "ardvex/models/hub_download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {

using testing::FakeFault;
using testing::FakeFaultKind;
using testing::FakeFile;
using testing::FakeHub;
using testing::file_matches_generated;
namespace fs = std::filesystem;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Small parts and short waits, so faults and retries run in milliseconds.
TransferTuning fast_tuning() {
  TransferTuning tuning;
  tuning.part_size = 256 * KiB;
  tuning.retry_unit = std::chrono::milliseconds(5);
  tuning.progress_interval = std::chrono::milliseconds(20);
  tuning.endpoint_probe_limit = std::chrono::milliseconds(500);
  tuning.agent.connect_timeout = std::chrono::milliseconds(2000);
  tuning.agent.stall_timeout = std::chrono::milliseconds(300);
  return tuning;
}

class DownloadTest : public ::testing::Test {
 protected:
  FakeHub hub;
  testing::TempDir dir{"ardvex-download"};
  TransferTuning tuning = fast_tuning();

  fs::path dest() const { return dir.path() / "dest"; }
  HubEndpoints endpoints() const { return {hub.hf_endpoint(), hub.hf_mirror(), hub.modelscope_api()}; }

  DownloadResult<void> fetch_hf(const std::string& repo, const std::vector<std::string>& includes = {}) {
    return download_repo_files(HfRepo(hub.hf_endpoint()), repo, includes, dest(), {}, tuning);
  }

  bool arrived(const std::string& repo, const std::string& path, const std::string& local) const {
    const FakeFile f = hub.current_file(repo, path);
    return file_matches_generated(dest() / local, f.seed, f.size) && !fs::exists(dest() / (local + ".parts"));
  }

  // File requests seen, and how many of them asked for a range other than
  // the one-byte mode probe.
  std::pair<int, int> file_requests(const std::string& path) const {
    int all = 0, ranged = 0;
    for (const auto& r : hub.requests()) {
      if (r.kind != "file" || r.path != path) continue;
      ++all;
      if (!r.range.empty() && r.range != "bytes=0-0") ++ranged;
    }
    return {all, ranged};
  }
};

TEST_F(DownloadTest, SmallFilesComeInOneRequestAndLargerOnesInRanges) {
  hub.add_repo("org/m",
               {{"exact.bin", 256 * KiB, 1}, {"over.bin", 256 * KiB + 1, 2}, {"big.bin", 10 * MiB + 3, 3}});
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_TRUE(arrived("org/m", "exact.bin", "exact.bin"));
  EXPECT_TRUE(arrived("org/m", "over.bin", "over.bin"));
  EXPECT_TRUE(arrived("org/m", "big.bin", "big.bin"));
  EXPECT_EQ(file_requests("exact.bin"), std::make_pair(1, 0));  // no probe at exactly one part
  EXPECT_EQ(file_requests("over.bin"), std::make_pair(3, 2));   // probe and two parts
  EXPECT_EQ(file_requests("big.bin"), std::make_pair(42, 41));  // every part exactly once
}

TEST_F(DownloadTest, ServerWithoutRangesGetsOneRequest) {
  hub.add_repo("org/m", {{"w.gguf", 2 * MiB, 9}});
  hub.add_fault({.kind = FakeFaultKind::IgnoreRange, .times = -1});
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
  EXPECT_EQ(file_requests("w.gguf"), std::make_pair(2, 0));
}

TEST_F(DownloadTest, InjectedFaultsEndInACleanRetry) {
  struct Case {
    std::string name;
    FakeFault fault;
  };
  const std::vector<Case> cases = {
      {"drop mid-part", {.kind = FakeFaultKind::DropAfter, .skip = 3, .times = 2, .after = 100 * KiB}},
      {"stall mid-part",
       {.kind = FakeFaultKind::StallAfter,
        .skip = 2,
        .after = 10 * KiB,
        .stall = std::chrono::milliseconds(2000)}},
      {"503", {.kind = FakeFaultKind::Status, .skip = 1, .times = 3, .status = 503}},
      {"429", {.kind = FakeFaultKind::Status, .skip = 4, .times = 2, .status = 429}},
      {"wrong length", {.kind = FakeFaultKind::WrongLength, .skip = 2, .times = 2}},
      {"shifted range", {.kind = FakeFaultKind::ShiftedRange, .skip = 5, .times = 1}},
      {"range ignored for a part", {.kind = FakeFaultKind::IgnoreRange, .skip = 3, .times = 1}},
      {"drop in single mode", {.kind = FakeFaultKind::DropAfter, .file = "small.bin", .after = 50 * KiB}},
  };
  std::uint64_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string repo = "org/f" + std::to_string(seed);
    hub.add_repo(repo, {{"w.gguf", 3 * MiB + 17, seed}, {"small.bin", 200 * KiB, seed + 1}});
    hub.clear_faults();
    hub.add_fault(c.fault);
    std::uint64_t last_done = 0, last_total = 0;
    auto result = download_repo_files(
        HfRepo(hub.hf_endpoint()), repo, {}, dest() / repo,
        [&](const TransferProgress& at) {
          last_done = at.done;
          last_total = at.total;
        },
        tuning);
    ASSERT_TRUE(result) << result.error().context;
    const FakeFile w = hub.current_file(repo, "w.gguf");
    EXPECT_TRUE(file_matches_generated(dest() / repo / "w.gguf", w.seed, w.size));
    EXPECT_TRUE(file_matches_generated(dest() / repo / "small.bin", seed + 1, 200 * KiB));
    EXPECT_FALSE(fs::exists(dest() / repo / "w.gguf.parts"));
    EXPECT_EQ(last_total, 3 * MiB + 17 + 200 * KiB);
    EXPECT_EQ(last_done, last_total);  // abandoned attempts were taken back
    seed += 10;
  }
}

TEST_F(DownloadTest, PersistentFaultsEndInAClearErrorAndKeepTheRecord) {
  struct Case {
    std::string name;
    FakeFault fault;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"503 forever",
       {.kind = FakeFaultKind::Status, .skip = 1, .times = -1, .status = 503},
       "下载段失败（w.gguf @"},
      {"shifted forever",
       {.kind = FakeFaultKind::ShiftedRange, .skip = 1, .times = -1},
       "Content-Range 起点不符（w.gguf @"},
      {"wrong length forever",
       {.kind = FakeFaultKind::WrongLength, .skip = 1, .times = -1},
       "响应长度不符（w.gguf @"},
      {"ranges refused for parts",
       {.kind = FakeFaultKind::IgnoreRange, .skip = 1, .times = -1},
       "服务端未按 Range 响应（w.gguf，status 200）"},
  };
  std::uint64_t seed = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string repo = "org/p" + std::to_string(seed);
    hub.add_repo(repo, {{"w.gguf", 2 * MiB, seed}});
    hub.clear_faults();
    hub.add_fault(c.fault);
    auto result = download_repo_files(HfRepo(hub.hf_endpoint()), repo, {}, dest() / repo, {}, tuning);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().context.find(c.text), std::string::npos) << result.error().context;
    EXPECT_EQ(result.error().kind, DownloadErrc::Remote);
    EXPECT_TRUE(fs::exists(dest() / repo / "w.gguf.parts"));
    seed += 10;
  }
}

TEST_F(DownloadTest, ResumeFetchesOnlyMissingPartsOfTheSameVersion) {
  hub.add_repo("org/m", {{"w.gguf", 2 * MiB, 7}});
  // One worker takes the parts in order: the probe and two parts pass, then
  // every request fails and so does the run.
  hub.add_fault({.kind = FakeFaultKind::Status, .skip = 3, .times = -1, .status = 500});
  tuning.max_workers = 1;
  ASSERT_FALSE(fetch_hf("org/m"));
  ASSERT_TRUE(fs::exists(dest() / "w.gguf.parts"));

  hub.clear_faults();
  hub.clear_requests();
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
  EXPECT_EQ(file_requests("w.gguf").second, 6);  // 8 parts, 2 already there

  // A new version between runs: every part again, never a mix.
  hub.add_fault({.kind = FakeFaultKind::Status, .skip = 3, .times = -1, .status = 500});
  fs::remove(dest() / "w.gguf");
  ASSERT_FALSE(fetch_hf("org/m"));
  hub.clear_faults();
  hub.replace_file("org/m", "w.gguf", 8);
  hub.clear_requests();
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
  EXPECT_EQ(file_requests("w.gguf").second, 8);
}

// A hub that cuts transfers mid-part and then stops answering: the next run
// keeps every byte the first one got, asks each cut part only for the bytes
// it lacks and counts the rest as kept, whether one part was cut or every
// part at once. (With parallel workers a quick retry may take a cut meant for
// another part's first request, so the bytes per part vary, not their sum.)
TEST_F(DownloadTest, ResumeAsksACutPartOnlyForTheBytesItLacks) {
  struct Case {
    std::string name;
    unsigned workers;
    int cuts;  // the first part requests after the probe, each cut
  };
  const std::vector<Case> cases = {{"one part cut", 1, 1}, {"every part cut at once", 8, 8}};
  constexpr std::uint64_t size = 2 * MiB;
  constexpr std::uint64_t part = 256 * KiB;
  constexpr std::uint64_t cut_after = 100 * KiB;
  std::uint64_t seed = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string repo = "org/cut" + std::to_string(seed);
    hub.add_repo(repo, {{"w.gguf", size, seed++}});
    tuning.max_workers = c.workers;
    hub.clear_faults();
    hub.clear_requests();
    hub.add_fault({.kind = FakeFaultKind::DropAfter, .skip = 1, .times = c.cuts, .after = cut_after});
    hub.add_fault({.kind = FakeFaultKind::Status, .skip = 1, .times = -1, .status = 503});
    ASSERT_FALSE(download_repo_files(HfRepo(hub.hf_endpoint()), repo, {}, dest() / repo, {}, tuning));
    const std::uint64_t got = hub.file_bytes_sent();
    EXPECT_EQ(got, static_cast<std::uint64_t>(c.cuts) * cut_after);
    // Another run while the hub still refuses: its mode probe fails, and a
    // single request must not overwrite the record of the kept bytes.
    auto refused = download_repo_files(HfRepo(hub.hf_endpoint()), repo, {}, dest() / repo, {}, tuning);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().context.find("探测 w.gguf 的分段下载失败"), std::string::npos)
        << refused.error().context;

    hub.clear_faults();
    hub.clear_requests();
    TransferProgress last;
    ASSERT_TRUE(download_repo_files(
        HfRepo(hub.hf_endpoint()), repo, {}, dest() / repo, [&](const TransferProgress& at) { last = at; },
        tuning));
    const FakeFile w = hub.current_file(repo, "w.gguf");
    EXPECT_TRUE(file_matches_generated(dest() / repo / "w.gguf", w.seed, w.size));
    EXPECT_FALSE(fs::exists(dest() / repo / "w.gguf.parts"));
    EXPECT_EQ(last.kept, got);
    EXPECT_EQ(last.fetched(), size - got);
    EXPECT_EQ(hub.file_bytes_sent(), size - got);

    // Each part is asked once, from where its kept bytes end to its end.
    std::uint64_t skipped = 0;
    int asked = 0;
    for (const auto& r : hub.requests()) {
      if (r.kind != "file" || r.range == "bytes=0-0") continue;
      unsigned long long first = 0, last_byte = 0;
      ASSERT_EQ(std::sscanf(r.range.c_str(), "bytes=%llu-%llu", &first, &last_byte), 2) << r.range;
      EXPECT_EQ((last_byte + 1) % part, 0u) << r.range;
      const std::uint64_t held = first - (last_byte + 1 - part);
      EXPECT_EQ(held % cut_after, 0u) << r.range;
      skipped += held;
      ++asked;
    }
    EXPECT_EQ(skipped, got);
    EXPECT_EQ(asked, static_cast<int>(size / part));
  }
}

// The mirror tags the same bytes with other entity tags: a transfer cut short
// on the hub resumes on the mirror with the parts already on disk.
TEST_F(DownloadTest, ResumeAcrossEndpointsKeepsThePartsOfTheSameVersion) {
  hub.add_repo("org/m", {{"w.gguf", 2 * MiB, 7}});
  hub.set_etag_tag("mirror", "mirror-");
  hub.add_fault({.kind = FakeFaultKind::Status, .endpoint = "hf", .skip = 3, .times = -1, .status = 500});
  tuning.max_workers = 1;
  ASSERT_FALSE(fetch_hf("org/m"));
  ASSERT_TRUE(fs::exists(dest() / "w.gguf.parts"));

  hub.clear_requests();
  ASSERT_TRUE(download_repo_files(HfRepo(hub.hf_mirror()), "org/m", {}, dest(), {}, tuning));
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
  EXPECT_EQ(file_requests("w.gguf").second, 6);  // 8 parts, 2 already there
}

// A source whose listing gives no version pins (ModelScope may omit them).
class UnpinnedRepo final : public RemoteRepo {
 public:
  explicit UnpinnedRepo(std::string api) : inner_(std::move(api)) {}
  DownloadResult<std::vector<RemoteFile>> list_files(http::Session& session,
                                                     std::string_view repo_id) const override {
    auto files = inner_.list_files(session, repo_id);
    if (files) {
      for (auto& f : *files) f.oid.clear();
    }
    return files;
  }
  http::Request file_request(std::string_view repo_id, std::string_view path,
                             std::string_view) const override {
    return inner_.file_request(repo_id, path, "");
  }
  std::string name() const override { return inner_.name(); }

 private:
  MsRepo inner_;
};

TEST_F(DownloadTest, FilesWithoutAVersionPinAreNeverResumed) {
  hub.add_repo("org/m", {{"w.gguf", 2 * MiB, 31}});
  tuning.max_workers = 1;
  const UnpinnedRepo repo(hub.modelscope_api());
  hub.add_fault({.kind = FakeFaultKind::Status, .skip = 3, .times = -1, .status = 500});
  ASSERT_FALSE(download_repo_files(repo, "org/m", {}, dest(), {}, tuning));
  hub.clear_faults();
  hub.clear_requests();
  ASSERT_TRUE(download_repo_files(repo, "org/m", {}, dest(), {}, tuning));
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
  EXPECT_EQ(file_requests("w.gguf").second, 8);
}

TEST_F(DownloadTest, NoFullSizeFileBeforeItsRecord) {
  hub.add_repo("org/m", {{"w.gguf", 1 * MiB, 41}});
  // The record cannot be written: a folder stands in its place.
  fs::create_directories(dest() / "w.gguf.parts");
  auto failed = fetch_hf("org/m");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().context.find("写续传记录"), std::string::npos) << failed.error().context;
  EXPECT_NE(fs::file_size(dest() / "w.gguf"), 1 * MiB);
  fs::remove(dest() / "w.gguf.parts");
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
}

TEST_F(DownloadTest, AFileChangedDuringTheTransferIsNeverJoined) {
  hub.add_repo("org/m", {{"w.gguf", 3 * MiB, 11}});
  tuning.max_workers = 2;
  hub.add_fault({.kind = FakeFaultKind::ReplaceFile, .file = "w.gguf", .skip = 4, .new_seed = 12});
  auto first = fetch_hf("org/m");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().context.find("在下载过程中变了"), std::string::npos) << first.error().context;
  EXPECT_EQ(first.error().kind, DownloadErrc::Remote);  // another endpoint may list the new version

  // The next run lists the new version and ends with its bytes only.
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_TRUE(file_matches_generated(dest() / "w.gguf", 12, 3 * MiB));
  EXPECT_FALSE(fs::exists(dest() / "w.gguf.parts"));
}

TEST_F(DownloadTest, ModelScopeRequestsPinTheListedRevision) {
  hub.add_repo("org/ms", {{"sub/w.gguf", 1 * MiB + 5, 21}, {"cfg.json", 100, 22, false}});
  hub.add_fault({.kind = FakeFaultKind::DropAfter, .endpoint = "ms", .skip = 2, .after = 1000});
  ASSERT_TRUE(ms_download(endpoints(), "org/ms", {"*.gguf"}, dest(), {}, tuning));
  EXPECT_TRUE(arrived("org/ms", "sub/w.gguf", "w.gguf"));
  EXPECT_FALSE(fs::exists(dest() / "cfg.json"));
}

TEST_F(DownloadTest, SelectionAndPathRefusals) {
  hub.add_repo("org/dup", {{"a/model.gguf", 10, 1}, {"b/model.gguf", 10, 2}});
  hub.add_repo("org/rec", {{"x.gguf", 10, 1}, {"x.gguf.parts", 10, 2}});
  hub.add_repo("org/bad", {{"ok1.gguf", 10, 1}, {"../evil.gguf", 10, 2}, {"ok2.gguf", 10, 3}});
  hub.add_repo("org/none", {{"x.bin", 10, 1}});

  auto dup = fetch_hf("org/dup", {"*.gguf"});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, DownloadErrc::NotEndpointRelated);
  EXPECT_EQ(dup.error().context,
            "仓 org/dup 里有两个同名文件都命中 include：`a/model.gguf` 与 "
            "`b/model.gguf`——下载按文件名落盘，两份会撞在"
            "一起，无从判断该用哪一份");
  auto rec = fetch_hf("org/rec");
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().context,
            "仓 org/rec 里 `x.gguf.parts` 与 `x.gguf` "
            "的续传记录同名（x.gguf.parts）——下载按文件名落盘，两者会撞在一起，"
            "拒绝下载");
  EXPECT_EQ(file_requests("a/model.gguf").first + file_requests("x.gguf").first, 0);

  auto bad = fetch_hf("org/bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().context, "拒绝不安全的远端路径（含 .. / 绝对路径 / 盘符）: ../evil.gguf");
  EXPECT_TRUE(fs::exists(dest() / "ok1.gguf"));
  EXPECT_FALSE(fs::exists(dest() / "ok2.gguf"));
  EXPECT_FALSE(fs::exists(dir.path() / "evil.gguf"));

  auto none = fetch_hf("org/none", {"*.gguf"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().context, "仓 org/none 无匹配 include [*.gguf] 的文件（仓内容可能已变）");
  EXPECT_TRUE(is_not_endpoint_related(none.error()));
}

TEST_F(DownloadTest, FlatDestinationZeroBytesAndCompleteFilesSkipped) {
  hub.add_repo("org/m", {{"sub/dir/model.gguf", 300 * KiB, 1}, {"empty.txt", 0, 2}});
  fs::create_directories(dest());
  std::ofstream(dest() / "empty.txt.parts") << "stale";
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_TRUE(arrived("org/m", "sub/dir/model.gguf", "model.gguf"));
  EXPECT_EQ(fs::file_size(dest() / "empty.txt"), 0u);
  EXPECT_FALSE(fs::exists(dest() / "empty.txt.parts"));

  hub.clear_requests();
  ASSERT_TRUE(fetch_hf("org/m"));
  EXPECT_EQ(file_requests("sub/dir/model.gguf").first, 0);  // complete: not fetched again
}

TEST_F(DownloadTest, FirstFailingFileEndsTheLoop) {
  hub.add_repo("org/m", {{"one.bin", 1000, 1}, {"two.bin", 1000, 2}, {"three.bin", 1000, 3}});
  hub.add_fault({.kind = FakeFaultKind::Status, .file = "two.bin", .times = -1, .status = 404});
  auto result = fetch_hf("org/m");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().context.find("two.bin"), std::string::npos);
  EXPECT_TRUE(arrived("org/m", "one.bin", "one.bin"));
  EXPECT_EQ(file_requests("three.bin").first, 0);
}

TEST_F(DownloadTest, HuggingFaceFallsBackToTheOtherEndpoint) {
  hub.add_repo("org/m", {{"w.gguf", 1 * MiB, 5}});
  // The mirror answers first; its files then fail for good.
  hub.add_fault({.kind = FakeFaultKind::StallAfter,
                 .endpoint = "hf",
                 .listing = true,
                 .times = 1,
                 .stall = std::chrono::milliseconds(1500)});
  hub.add_fault({.kind = FakeFaultKind::Status, .endpoint = "mirror", .times = -1, .status = 502});
  const auto order = choose_hf_endpoints(endpoints(), "org/m", tuning.endpoint_probe_limit);
  EXPECT_EQ(order.first, hub.hf_mirror());
  EXPECT_EQ(order.second, hub.hf_endpoint());

  hub.clear_faults();
  hub.add_fault({.kind = FakeFaultKind::StallAfter,
                 .endpoint = "mirror",
                 .listing = true,
                 .times = 1,
                 .stall = std::chrono::milliseconds(1500)});
  EXPECT_EQ(choose_hf_endpoints(endpoints(), "org/m", tuning.endpoint_probe_limit).first, hub.hf_endpoint());

  hub.clear_faults();
  hub.add_fault({.kind = FakeFaultKind::StallAfter,
                 .endpoint = "hf",
                 .listing = true,
                 .times = 1,
                 .stall = std::chrono::milliseconds(1500)});
  hub.add_fault({.kind = FakeFaultKind::Status, .endpoint = "mirror", .skip = 1, .times = -1, .status = 502});
  ::testing::internal::CaptureStderr();
  auto result = hf_download(endpoints(), "org/m", {}, dest(), {}, tuning);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().context;
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
  EXPECT_NE(err.find("从 " + hub.hf_mirror() + " 下载失败（"), std::string::npos) << err;
  EXPECT_NE(err.find("改用 " + hub.hf_endpoint() + " 续传…"), std::string::npos) << err;
}

TEST_F(DownloadTest, BothEndpointsFailingNamesBoth) {
  hub.add_repo("org/m", {{"w.gguf", 1000, 5}});
  hub.add_fault({.kind = FakeFaultKind::Status, .times = -1, .status = 503});
  ::testing::internal::CaptureStderr();
  auto result = hf_download(endpoints(), "org/m", {}, dest(), {}, tuning);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().context.starts_with("两个端点都失败：")) << result.error().context;
  EXPECT_NE(result.error().context.find(hub.hf_endpoint() + " → "), std::string::npos);
  EXPECT_NE(result.error().context.find(hub.hf_mirror() + " → "), std::string::npos);

  // A local refusal is not retried on the other endpoint.
  hub.clear_faults();
  hub.clear_requests();
  auto refused = hf_download(endpoints(), "org/m", {"*.none"}, dest(), {}, tuning);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().context.starts_with("仓 org/m 无匹配 include"));
  int listings = 0;
  for (const auto& r : hub.requests()) listings += r.kind == "listing" ? 1 : 0;
  EXPECT_LE(listings, 3);  // two endpoint probes and one listing, no fallback
}

// Only a hub that never opened a connection counts as unreachable; one that
// answers, even with errors, was reached.
TEST_F(DownloadTest, OnlyAHubWithoutAnyConnectionIsUnreachable) {
  hub.add_repo("org/m", {{"w.gguf", 1000, 5}});
  const std::string nowhere = fmt::format("http://127.0.0.1:{}", testing::unused_loopback_port());
  struct Case {
    std::string name;
    HubEndpoints endpoints;
    bool refusing;
    DownloadErrc kind;
  };
  const std::vector<Case> cases = {
      {"neither answers", {nowhere + "/hf", nowhere + "/mirror", ""}, false, DownloadErrc::Unreachable},
      {"the mirror answers with errors", {nowhere + "/hf", hub.hf_mirror(), ""}, true, DownloadErrc::Remote},
      {"both answer with errors", {hub.hf_endpoint(), hub.hf_mirror(), ""}, true, DownloadErrc::Remote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.clear_faults();
    if (c.refusing) hub.add_fault({.kind = FakeFaultKind::Status, .times = -1, .status = 503});
    ::testing::internal::CaptureStderr();
    auto result = hf_download(c.endpoints, "org/m", {}, dest(), {}, tuning);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind) << result.error().context;
  }
}

// The hub goes away in the middle of a transfer: the download ends as
// unreachable, and what arrived is kept for the next run.
TEST_F(DownloadTest, AHubThatGoesAwayMidTransferLeavesTheBytesForAResume) {
  auto gone = std::make_unique<FakeHub>();
  gone->add_repo("org/m", {{"w.gguf", 1 * MiB, 9}});
  gone->add_fault({.kind = FakeFaultKind::StallAfter,
                   .skip = 1,
                   .times = -1,
                   .after = 100 * KiB,
                   .stall = std::chrono::milliseconds(30000)});
  tuning.max_workers = 1;
  tuning.agent.stall_timeout = std::chrono::seconds(60);
  const std::string endpoint = gone->hf_endpoint();
  DownloadResult<void> result;
  std::thread running(
      [&] { result = download_repo_files(HfRepo(endpoint), "org/m", {}, dest(), {}, tuning); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (gone->file_bytes_sent() < 100 * KiB && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gone.reset();
  running.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DownloadErrc::Unreachable) << result.error().context;

  hub.add_repo("org/m", {{"w.gguf", 1 * MiB, 9}});
  TransferProgress last;
  ASSERT_TRUE(download_repo_files(
      HfRepo(hub.hf_endpoint()), "org/m", {}, dest(), [&](const TransferProgress& at) { last = at; },
      tuning));
  EXPECT_TRUE(arrived("org/m", "w.gguf", "w.gguf"));
  // A hub shutting down may still send some of what it stalled on.
  EXPECT_GE(last.kept, 100 * KiB);
  EXPECT_EQ(last.kept + hub.file_bytes_sent(), 1 * MiB);
}

TEST_F(DownloadTest, LargeFileInEightRangesArrivesByteIdentical) {
  constexpr std::uint64_t size = 200 * MiB;
  hub.add_repo("org/big", {{"big.gguf", size, 2024}});
  tuning.part_size = 25 * MiB;
  // Not a stall test: on a loaded machine the server's generator can pause
  // longer than the short stall limit the fixture uses.
  tuning.agent.stall_timeout = std::chrono::seconds(10);
  ASSERT_TRUE(fetch_hf("org/big"));
  EXPECT_TRUE(arrived("org/big", "big.gguf", "big.gguf"));
  EXPECT_EQ(file_requests("big.gguf"), std::make_pair(9, 8));
}

}  // namespace
}  // namespace ardvex::models
