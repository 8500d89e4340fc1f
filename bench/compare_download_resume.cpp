// Resuming an interrupted download over loopback: the fake hub cuts every
// part's transfer at a share of the part and then refuses, so the first run
// fails with that share of the file on disk; the second run resumes it. For
// each cut it prints the bytes the resume kept, the bytes the hub had to send
// again, and the time of the resume against a fresh download of the file.
// Run: build/bin/compare_download_resume [MB=100] [rounds=3]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ardvex/models/hub_download.hpp"
#include "ardvex/testing/fake_hub.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ardvex::testing::FakeFaultKind;

namespace {

struct Run {
  bool ok = false;
  double seconds = 0;
  ardvex::models::TransferProgress last;
};

Run download(const ardvex::testing::FakeHub& hub, const fs::path& dest) {
  ardvex::models::TransferTuning tuning;  // the product's parts and workers
  tuning.retry_unit = std::chrono::milliseconds(5);
  Run run;
  const auto start = Clock::now();
  auto result = ardvex::models::download_repo_files(
      ardvex::models::HfRepo(hub.hf_endpoint()), "bench/model", {}, dest,
      [&](const ardvex::models::TransferProgress& at) { run.last = at; }, tuning);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = result.has_value();
  return run;
}

double mb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 100) * 1'000'000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  ardvex::testing::FakeHub hub;
  hub.add_repo("bench/model", {{"model.gguf", size, 42}});
  const fs::path dir = fs::temp_directory_path() / fmt::format("ardvex-bench-resume-{}", ::getpid());

  double fresh = 1e9;
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(dir);
    const Run run = download(hub, dir);
    if (!run.ok) {
      std::fputs("fresh download failed\n", stderr);
      return 1;
    }
    fresh = std::min(fresh, run.seconds);
  }

  const std::uint64_t part = ardvex::models::kPartSize;
  const std::uint64_t parts = (size + part - 1) / part;
  std::printf("file %.0f MB in %llu parts of 32 MiB, best of %d rounds, loopback\n", mb(size),
              static_cast<unsigned long long>(parts), rounds);
  std::printf("fresh download: %.3f s\n", fresh);
  std::printf("%-10s %12s %10s %14s %10s %8s\n", "cut at", "on disk MB", "kept MB", "sent again MB",
              "resume s", "ratio");
  for (const int percent : {37, 57}) {
    Run best;
    std::uint64_t first_sent = 0, again = 0;
    for (int r = 0; r < rounds; ++r) {
      fs::remove_all(dir);
      hub.clear_faults();
      hub.clear_requests();
      // Every part's first request is cut at the share of a whole part (the
      // shorter last part is cut at the same offset, or not at all).
      hub.add_fault({.kind = FakeFaultKind::DropAfter,
                     .skip = 1,
                     .times = static_cast<int>(parts),
                     .after = part * static_cast<std::uint64_t>(percent) / 100});
      hub.add_fault({.kind = FakeFaultKind::Status, .skip = 1, .times = -1, .status = 503});
      if (download(hub, dir).ok) {
        std::fputs("the cut download did not fail\n", stderr);
        return 1;
      }
      const std::uint64_t sent = hub.file_bytes_sent();
      hub.clear_faults();
      hub.clear_requests();
      const Run resumed = download(hub, dir);
      if (!resumed.ok) {
        std::fputs("resume failed\n", stderr);
        return 1;
      }
      if (r == 0 || resumed.seconds < best.seconds) {
        best = resumed;
        first_sent = sent;
        again = sent + hub.file_bytes_sent() - size;
      }
    }
    std::printf("%-10s %12.1f %10.1f %14.1f %10.3f %8.2f\n", fmt::format("{}%", percent).c_str(),
                mb(first_sent), mb(best.last.kept), mb(again), best.seconds, best.seconds / fresh);
  }
  fs::remove_all(dir);
  return 0;
}
