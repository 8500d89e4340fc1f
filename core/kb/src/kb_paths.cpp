#include "ardvex/kb/kb_paths.hpp"

#include <fmt/format.h>

#include "ardvex/common/profiles.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/kb/vector_index.hpp"

namespace ardvex::kb {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMakeDirFailed = "建 kb 目录 {} 失败";
constexpr std::string_view kBusy = "知识库 [{}] 正在被另一进程建索引 / 删除，请稍后重试";

KbError from_lock_error(const Error<LockErrc>& e) {
  return kb_other_error(e.context);
}

}  // namespace

KbResult<fs::path> kb_dir() {
  auto profile = resolve_active_profile_dir();
  if (!profile) return std::unexpected(kb_other_error(profile.error().context));
  fs::path dir = *profile / "kb";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(kb_other_error(
        fmt::format(fmt::runtime(kMakeDirFailed), to_valid_utf8(dir.native())) + ": " + ec.message()));
  }
  return dir;
}

KbResult<fs::path> kb_sidecar_path(int64_t kb_id) {
  auto dir = kb_dir();
  if (!dir) return std::unexpected(dir.error());
  return kb_sidecar_path(*dir, kb_id);
}

KbResult<fs::path> kb_lock_path(int64_t kb_id) {
  auto dir = kb_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / fmt::format("kb-{}.lock", kb_id);
}

std::string kb_busy_message(int64_t kb_id) {
  return fmt::format(fmt::runtime(kBusy), kb_id);
}

KbResult<FileLock> lock_kb(int64_t kb_id) {
  auto path = kb_lock_path(kb_id);
  if (!path) return std::unexpected(path.error());
  auto lock = acquire_exclusive_file_lock(*path, kb_busy_message(kb_id));
  if (!lock) return std::unexpected(from_lock_error(lock.error()));
  return std::move(*lock);
}

KbResult<FileLock> try_lock_kb(int64_t kb_id) {
  auto path = kb_lock_path(kb_id);
  if (!path) return std::unexpected(path.error());
  auto lock = try_exclusive_file_lock(*path, kb_busy_message(kb_id));
  if (!lock) return std::unexpected(from_lock_error(lock.error()));
  return std::move(*lock);
}

}  // namespace ardvex::kb
