#include "ardvex/llamacpp/gguf_probe_cache.hpp"

#include <system_error>

namespace ardvex::llamacpp {

namespace fs = std::filesystem;

std::optional<GgufProbe> GgufProbeCache::probe(const fs::path& path) {
  std::error_code size_error;
  std::error_code time_error;
  const uintmax_t size = fs::file_size(path, size_error);
  const auto modified = fs::last_write_time(path, time_error);
  const bool stamped = !size_error && !time_error;
  const Stamp stamp{size, modified};
  if (stamped) {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(path); it != entries_.end() && it->second.stamp == stamp)
      return it->second.probe;
  }
  auto probe = probe_gguf_file(path);
  std::lock_guard lock(mu_);
  ++probes_made_;
  if (!stamped) return probe;
  if (entries_.size() >= kMaxEntries && !entries_.contains(path)) entries_.erase(entries_.begin());
  entries_[path] = Entry{stamp, probe};
  return probe;
}

size_t GgufProbeCache::probes_made() const {
  std::lock_guard lock(mu_);
  return probes_made_;
}

GgufProbeCache& process_gguf_probe_cache() {
  static GgufProbeCache cache;
  return cache;
}

}  // namespace ardvex::llamacpp
