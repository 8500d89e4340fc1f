// Download throughput over loopback: the hub transfer with one range and
// with eight ranges against `curl` fetching the same file in one stream from
// the same fake hub.
// Run: build/bin/compare_download_throughput [MiB=512] [rounds=3]
// Prints the best of the rounds for each and its ratio to curl.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ardvex/common/child_process.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/testing/fake_hub.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_curl(const std::string& url, const fs::path& out) {
  ardvex::platform::SpawnOptions options;
  options.program = "/usr/bin/curl";
  options.args = {"-s", "-f", "-o", out.string(), url};
  const auto start = Clock::now();
  auto child = ardvex::platform::ChildProcess::spawn(options);
  if (!child || child->wait() != 0) {
    std::fputs("curl failed\n", stderr);
    std::exit(1);
  }
  return seconds_since(start);
}

double run_hub(const ardvex::testing::FakeHub& hub, const fs::path& dest, std::uint64_t part_size) {
  ardvex::models::TransferTuning tuning;
  tuning.part_size = part_size;
  const auto start = Clock::now();
  auto result = ardvex::models::download_repo_files(ardvex::models::HfRepo(hub.hf_endpoint()), "bench/model",
                                                    {}, dest, {}, tuning);
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().context.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 512;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::uint64_t size = mib << 20;
  ardvex::testing::FakeHub hub;
  hub.add_repo("bench/model", {{"model.gguf", size, 42}});
  const fs::path dir = fs::temp_directory_path() / fmt::format("ardvex-bench-dl-{}", ::getpid());
  fs::create_directories(dir);
  const std::string url = hub.hf_endpoint() + "/bench/model/resolve/main/model.gguf";

  double curl = 1e9, one = 1e9, eight = 1e9;
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(dir / "c");
    fs::create_directories(dir / "c");
    curl = std::min(curl, run_curl(url, dir / "c" / "model.gguf"));
    fs::remove_all(dir / "1");
    one = std::min(one, run_hub(hub, dir / "1", size));  // one request for the whole file
    fs::remove_all(dir / "8");
    eight = std::min(eight, run_hub(hub, dir / "8", (size + 7) / 8));
  }
  fs::remove_all(dir);
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("file %llu MiB, best of %d rounds, loopback\n", static_cast<unsigned long long>(mib), rounds);
  std::printf("%-22s %10s %10s %8s\n", "transfer", "seconds", "MB/s", "ratio");
  std::printf("%-22s %10.3f %10.1f %8.2f\n", "curl, one stream", curl, mb / curl, 1.0);
  std::printf("%-22s %10.3f %10.1f %8.2f\n", "ardvex, 1 range", one, mb / one, curl / one);
  std::printf("%-22s %10.3f %10.1f %8.2f\n", "ardvex, 8 ranges", eight, mb / eight, curl / eight);
  return 0;
}
