// A downloading process for tests that kill it at arbitrary moments:
// download_driver <hf-endpoint> <repo-id> <destination> <part-size>.
// Exit status 0 when the repository arrived, 1 with the error on stderr.
#include <cstdio>
#include <string>

#include "ardvex/models/hub_download.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: download_driver <hf-endpoint> <repo-id> <destination> <part-size>\n", stderr);
    return 2;
  }
  ardvex::models::TransferTuning tuning;
  tuning.part_size = std::stoull(argv[4]);
  tuning.retry_unit = std::chrono::milliseconds(10);
  const auto result =
      ardvex::models::download_repo_files(ardvex::models::HfRepo(argv[1]), argv[2], {}, argv[3], {}, tuning);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().context.c_str());
    return 1;
  }
  return 0;
}
