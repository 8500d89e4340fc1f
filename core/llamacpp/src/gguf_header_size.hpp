// How much memory reading a .gguf file's header would take, found without
// reading it: the key-value pairs and the tensor directory are walked by
// their lengths alone, string and array payloads skipped. llama.cpp's reader
// bounds what it allocates only by the file's size, and a sparse file claims
// any size for a few kilobytes on disk, so a key of a gigabyte (or a million
// keys) would be read into whichever process opened the file. A header
// above the bound is refused before that reader sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ardvex::llamacpp {

// Far above the header of any real model (a 256k-token vocabulary with its
// merges holds some tens of MiB), far below what would strain the machine.
inline constexpr uint64_t kMaxHeaderMemory = 128ull << 20;

// Why the header of the file at `path` is refused, naming the key or tensor
// at which it passed the bound; absent when it stays within `limit` or when
// the walk meets something the full reader refuses itself (a bad magic, a
// truncation, an unknown type).
std::optional<std::string> gguf_header_oversized(const std::filesystem::path& path,
                                                 uint64_t limit = kMaxHeaderMemory);

}  // namespace ardvex::llamacpp
