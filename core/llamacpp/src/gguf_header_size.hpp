// A .gguf file's header (key-value pairs and tensor directory) read into
// memory in a bounded way, for llama.cpp's header reader to parse from there.
// That reader bounds what it allocates only by the file's size, and a sparse
// file claims any size for a few kilobytes on disk, so a key of a gigabyte
// (or a million keys) would be held by whichever process opened the file.
// Here each length is weighed before its payload is read: a header whose
// parsed form would take more than the bound is refused, naming where it
// passed it, after reading no more than the bound. What is parsed is the
// snapshot walked, so a file changed meanwhile cannot slip a larger one in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardvex::llamacpp {

// Far above the header of any real model (a 256k-token vocabulary with its
// merges holds some tens of MiB), far below what would strain the machine.
inline constexpr uint64_t kMaxHeaderMemory = 128ull << 20;

struct GgufHeaderRead {
  // The header's bytes as walked, with the padding up to the tensor data;
  // for a header the walk could not follow (a bad magic, a truncation, an
  // unknown type), what was read up to there, which the parser refuses.
  std::vector<uint8_t> bytes;
  // Why the header is refused; `bytes` is then empty.
  std::optional<std::string> oversized;
};

// Absent when the file cannot be opened.
std::optional<GgufHeaderRead> read_gguf_header(const std::filesystem::path& path,
                                               uint64_t limit = kMaxHeaderMemory);

// Only the refusal, for a file another reader opens (a projector).
std::optional<std::string> gguf_header_oversized(const std::filesystem::path& path,
                                                 uint64_t limit = kMaxHeaderMemory);

}  // namespace ardvex::llamacpp
