// Probes of model files kept per file, for the servers that ask about the
// same few files on every request (a resident model's kind, its trained
// context): reading a GGUF header means thousands of small reads, a stat
// costs microseconds.
//
// Invariants: an entry is used only while the file's stamp (device, inode,
// size, modification and change time) is the one it was probed at, so a file
// replaced under the same name with the same size and a copied modification
// time is probed again; a file that cannot be stat'ed is probed every time and
// not kept; at most kMaxEntries files are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "ardvex/common/file_stamp.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"

namespace ardvex::llamacpp {

class GgufProbeCache {
 public:
  static constexpr size_t kMaxEntries = 256;

  // What probe_gguf_file gives for `path`, from the last probe when the file
  // has not changed since.
  std::optional<GgufProbe> probe(const std::filesystem::path& path);
  size_t probes_made() const;

 private:
  struct Entry {
    platform::FileStamp stamp;
    std::optional<GgufProbe> probe;
  };

  mutable std::mutex mu_;
  std::map<std::filesystem::path, Entry> entries_;
  size_t probes_made_ = 0;
};

// The process's cache, shared by the request handlers and the worker.
GgufProbeCache& process_gguf_probe_cache();

}  // namespace ardvex::llamacpp
