// The workers of one ranged file download: parts handed out in ascending
// order through one atomic counter, each taken exactly once; the first
// failure of any part is kept and stops the others; the part map's flags
// tell which parts a resumed download may skip.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "ardvex/common/http_client.hpp"
#include "ardvex/models/http_repo.hpp"

namespace ardvex::models {

struct Part {
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Parts [first, end) of a file split every `part_size` bytes.
std::vector<Part> split_into_parts(std::uint64_t file_size, std::uint64_t first, std::uint64_t end,
                                   std::uint64_t part_size);
// One flag per byte: any value but 0 means done.
std::vector<bool> flags_from_part_map(std::string_view bytes);
// Lengths of the parts flagged done; parts beyond the flags are not done.
std::uint64_t bytes_already_done(const std::vector<Part>& parts, const std::vector<bool>& flags);

// Holds the first error of a download; later ones are dropped. `failed`
// mirrors "an error is held" for checks that must not take the lock (an
// HTTP exchange in flight polls it to abandon its part).
class FirstErrorSlot {
 public:
  void offer(DownloadError error);
  bool filled() const;
  std::optional<DownloadError> take();
  const std::atomic<bool>& failed_flag() const { return failed_; }

 private:
  mutable std::mutex mutex_;
  std::optional<DownloadError> error_;
  std::atomic<bool> failed_{false};
};

bool download_failed(const FirstErrorSlot& slot);

struct PartWorkerShared {
  const std::vector<Part>& pending;
  std::atomic<std::uint64_t> next{0};
  FirstErrorSlot slot;
  const http::Agent& agent;
  // Fetches one part through the worker's own session.
  std::function<DownloadResult<void>(http::Session&, const Part&)> download_part;
  // Marks a part done in the part map; its failure is ignored.
  std::function<void(const Part&)> mark_part_done;
};

// The body of one worker thread: takes parts until none is left or the
// download has failed.
void run_part_worker(PartWorkerShared& shared);

}  // namespace ardvex::models
