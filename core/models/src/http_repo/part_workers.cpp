#include "part_workers.hpp"

#include <algorithm>

namespace ardvex::models {

std::vector<Part> split_into_parts(std::uint64_t file_size, std::uint64_t first, std::uint64_t end,
                                   std::uint64_t part_size) {
  std::vector<Part> parts;
  for (std::uint64_t i = first; i < end; ++i) {
    const std::uint64_t offset = i * part_size;
    if (offset >= file_size) break;
    parts.push_back({i, offset, std::min(part_size, file_size - offset)});
  }
  return parts;
}

std::vector<bool> flags_from_part_map(std::string_view bytes) {
  std::vector<bool> flags;
  flags.reserve(bytes.size());
  for (const char b : bytes) flags.push_back(b != 0);
  return flags;
}

std::uint64_t bytes_already_done(const std::vector<Part>& parts, const std::vector<bool>& flags) {
  std::uint64_t done = 0;
  for (const Part& part : parts) {
    if (part.index < flags.size() && flags[part.index]) done += part.length;
  }
  return done;
}

void FirstErrorSlot::offer(DownloadError error) {
  std::lock_guard lock(mutex_);
  if (error_) return;
  error_ = std::move(error);
  failed_.store(true);
}

bool FirstErrorSlot::filled() const {
  std::lock_guard lock(mutex_);
  return error_.has_value();
}

std::optional<DownloadError> FirstErrorSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(error_, std::nullopt);
}

bool download_failed(const FirstErrorSlot& slot) {
  return slot.filled();
}

void run_part_worker(PartWorkerShared& shared) {
  http::Session session = shared.agent.session();
  for (;;) {
    if (download_failed(shared.slot)) return;
    const std::uint64_t n = shared.next.fetch_add(1);
    if (n >= shared.pending.size()) return;
    const Part& part = shared.pending[n];
    if (auto done = shared.download_part(session, part); !done) {
      shared.slot.offer(std::move(done.error()));
      return;
    }
    shared.mark_part_done(part);
  }
}

}  // namespace ardvex::models
