#include "ardvex/llamacpp/gguf_probe_cache.hpp"

namespace ardvex::llamacpp {

namespace fs = std::filesystem;

std::optional<GgufProbe> GgufProbeCache::probe(const fs::path& path) {
  const auto stamp = platform::file_stamp(path);
  const bool stamped = stamp.has_value();
  if (stamped) {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(path); it != entries_.end() && it->second.stamp == *stamp)
      return it->second.probe;
  }
  auto probe = probe_gguf_file(path);
  std::lock_guard lock(mu_);
  ++probes_made_;
  if (!stamped) return probe;
  if (entries_.size() >= kMaxEntries && !entries_.contains(path)) entries_.erase(entries_.begin());
  entries_[path] = Entry{*stamp, probe};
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
