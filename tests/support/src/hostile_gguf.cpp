#include "ardvex/testing/hostile_gguf.hpp"

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "gguf.h"

namespace ardvex::testing {
namespace {

// Magic, version, tensor count and pair count.
constexpr size_t kFixedHeader = 24;

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

}  // namespace

std::string copy_model_with_sparse_keys(const std::filesystem::path& from, const std::filesystem::path& to,
                                        const std::vector<SparseKey>& keys) {
  gguf_init_params params{};
  params.no_alloc = true;
  std::unique_ptr<gguf_context, decltype(&gguf_free)> g(gguf_init_from_file(from.c_str(), params), gguf_free);
  if (!g) return "cannot read " + from.string();
  const uint64_t alignment = gguf_get_alignment(g.get());
  std::ifstream in(from, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() < kFixedHeader) return "cannot read " + from.string();

  std::string head = bytes.substr(0, kFixedHeader);
  int64_t pairs = 0;
  std::memcpy(&pairs, head.data() + 16, sizeof pairs);
  pairs += static_cast<int64_t>(keys.size());
  std::memcpy(head.data() + 16, &pairs, sizeof pairs);

  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  for (const auto& [key, length] : keys) {
    std::string entry;
    put<uint64_t>(entry, key.size());
    entry += key;
    put<uint32_t>(entry, GGUF_TYPE_STRING);
    // Each inserted pair a whole number of alignments long, so the data
    // that follows stays aligned without touching the original padding.
    const uint64_t fixed = entry.size() + sizeof(uint64_t);
    const uint64_t padded = (fixed + length + alignment - 1) / alignment * alignment - fixed;
    put<uint64_t>(entry, padded);
    out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    out.seekp(static_cast<std::streamoff>(padded), std::ios::cur);
  }
  out.write(bytes.data() + kFixedHeader, static_cast<std::streamsize>(bytes.size() - kFixedHeader));
  return out.good() ? std::string() : "cannot write " + to.string();
}

uint64_t peak_child_memory() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace ardvex::testing
