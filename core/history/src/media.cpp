#include "ardvex/history/media.hpp"

#include <blake3.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "errors.hpp"

namespace ardvex::history {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 65'536;
constexpr std::string_view kNotRegularFile = "不是普通文件";
constexpr std::string_view kEmptyFile = "空文件";
constexpr std::string_view kWriteZero = "failed to write whole buffer";
constexpr std::string_view kCanonicalizeFailed = "[history] canonicalize 失败，引用绝对原路径 {}: {}\n";

// Staging names of this process: the pid separates processes, this counter
// the copies of one process.
std::atomic<uint64_t> g_staging_counter{0};

std::string hex(const uint8_t* bytes, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The last component when it is usable as a file name, else "file".
std::string copy_name(const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "file";
  return name;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Writes all of `bytes` at `offset`; a write that stores nothing is an error.
std::optional<std::string> write_chunk(const platform::UniqueFd& fd, std::string_view bytes,
                                       uint64_t offset) {
  while (!bytes.empty()) {
    auto written = platform::write_at(fd, bytes, offset);
    if (!written) return written.error().message();
    if (*written == 0) return std::string(kWriteZero);
    bytes.remove_prefix(*written);
    offset += *written;
  }
  return std::nullopt;
}

struct Copied {
  std::string hash;
};

// Streams `source` into `staging`, hashing as it goes. The staging file is
// left for the caller to remove on failure.
HistoryResult<Copied> copy_hashing(const fs::path& source, const fs::path& staging) {
  auto in = platform::open_read(source);
  if (!in) return io_error(source, in.error().message());
  auto out = platform::create_truncate(staging, 0644);
  if (!out) return io_error(staging, out.error().message());
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::array<char, kChunkBytes> buffer;
  uint64_t offset = 0;
  for (;;) {
    auto n = platform::read_some(*in, buffer);
    if (!n) return io_error(source, n.error().message());
    if (*n == 0) break;
    blake3_hasher_update(&hasher, buffer.data(), *n);
    if (auto failed = write_chunk(*out, std::string_view(buffer.data(), *n), offset)) {
      return io_error(staging, *failed);
    }
    offset += *n;
  }
  if (std::error_code ec = out->close()) return io_error(staging, ec.message());
  std::array<uint8_t, BLAKE3_OUT_LEN> digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return Copied{hex(digest.data(), digest.size())};
}

HistoryResult<StagedArtifact> copy_into_artifacts(const fs::path& root_dir, const fs::path& source,
                                                  uint64_t bytes) {
  const fs::path artifacts = root_dir / "artifacts";
  std::error_code ec;
  fs::create_directories(artifacts, ec);
  if (ec) return io_error(artifacts, ec.message());
  const fs::path staging =
      artifacts / fmt::format(".staging-{}-{}", platform::current_pid(), g_staging_counter.fetch_add(1));
  auto copied = copy_hashing(source, staging);
  if (!copied) {
    remove_quietly(staging);
    return std::unexpected(copied.error());
  }
  const std::string name = copy_name(source);
  const fs::path final_path = artifacts / copied->hash / name;
  StagedArtifact staged{fmt::format("artifacts/{}/{}", copied->hash, name), bytes};
  // Same content under the same name is already there: keep that file.
  if (fs::exists(final_path, ec)) {
    remove_quietly(staging);
    return staged;
  }
  fs::create_directories(final_path.parent_path(), ec);
  if (ec) {
    remove_quietly(staging);
    return io_error(final_path.parent_path(), ec.message());
  }
  fs::rename(staging, final_path, ec);
  if (ec) {
    remove_quietly(staging);
    // Another writer may have put the same content there meanwhile.
    std::error_code exists_ec;
    if (!fs::exists(final_path, exists_ec)) return io_error(final_path, ec.message());
  }
  return staged;
}

HistoryResult<StagedArtifact> reference(const fs::path& source, uint64_t bytes) {
  std::error_code ec;
  fs::path located = fs::canonical(source, ec);
  if (ec) {
    if (!source.is_absolute()) return io_error(source, ec.message());
    std::fputs(fmt::format(fmt::runtime(kCanonicalizeFailed), display_path(source), ec.message()).c_str(),
               stderr);
    located = source;
  }
  std::string text = located.string();
  if (!is_valid_utf8(text)) return non_utf8_path_error(located);
  return StagedArtifact{std::move(text), bytes};
}

}  // namespace

HistoryResult<StagedArtifact> stage_history_artifact(const fs::path& root_dir, const fs::path& source,
                                                     uint64_t max_copy_bytes, bool copy_input) {
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  if (ec) return io_error(source, ec.message());
  if (!fs::is_regular_file(status)) return io_error(source, kNotRegularFile);
  const uint64_t bytes = fs::file_size(source, ec);
  if (ec) return io_error(source, ec.message());
  if (bytes == 0) return io_error(source, kEmptyFile);
  if (copy_input && bytes <= max_copy_bytes) return copy_into_artifacts(root_dir, source, bytes);
  return reference(source, bytes);
}

}  // namespace ardvex::history
