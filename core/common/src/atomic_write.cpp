#include "ardvex/common/atomic_write.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "atomic_write_counter.hpp"

namespace ardvex {
namespace {

constexpr int kMaxAttempts = 32;
std::atomic<uint64_t> g_attempt_counter{0};

std::unexpected<Error<AtomicWriteErrc>> io_fail(std::string_view what, const std::filesystem::path& p,
                                                std::error_code ec) {
  return fail(AtomicWriteErrc::Io, fmt::format("{} {}: {}", what, p.string(), ec.message()));
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

uint64_t detail::peek_atomic_write_counter() {
  return g_attempt_counter.load();
}

std::string atomic_temp_name(const std::filesystem::path& target, unsigned pid, uint64_t counter) {
  const std::string raw = target.filename().string();
  const std::string_view name = raw.empty() || !is_valid_utf8(raw) ? std::string_view("f") : raw;
  return fmt::format("{}.tmp.{}.{}", name, pid, counter);
}

bool is_atomic_temp_name(std::string_view name) {
  const auto tmp = name.rfind(".tmp.");
  if (tmp == std::string_view::npos || tmp == 0) return false;
  const std::string_view suffix = name.substr(tmp + 5);
  const auto dot = suffix.find('.');
  return dot != std::string_view::npos && all_digits(suffix.substr(0, dot)) &&
         all_digits(suffix.substr(dot + 1));
}

namespace {

// The writer's pid of a temporary name "<name>.tmp.<pid>.<n>".
std::optional<unsigned> temp_writer_pid(std::string_view name) {
  if (!is_atomic_temp_name(name)) return std::nullopt;
  const std::string_view rest = name.substr(name.rfind(".tmp.") + 5);
  const auto dot = rest.find('.');
  if (dot > 10) return std::nullopt;
  unsigned long pid = 0;
  for (char c : rest.substr(0, dot)) pid = pid * 10 + static_cast<unsigned long>(c - '0');
  if (pid > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return static_cast<unsigned>(pid);
}

// Temporaries in `dir` whose name passes `wanted` and whose writer is gone.
std::vector<std::filesystem::path> dead_temps(const std::filesystem::path& dir,
                                              const std::function<bool(std::string_view)>& wanted) {
  const unsigned own = platform::current_pid();
  std::error_code ec;
  std::vector<std::filesystem::path> dead;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!wanted(name)) continue;
    const auto pid = temp_writer_pid(name);
    if (!pid || *pid == own || platform::process_exists(*pid)) continue;
    std::error_code status_ec;
    if (it->is_regular_file(status_ec) && !it->is_symlink(status_ec)) dead.push_back(it->path());
  }
  return dead;
}

}  // namespace

void sweep_dead_writers_temps(const std::filesystem::path& target) {
  const std::string prefix = atomic_temp_name(target, 0, 0);
  const std::string stem = prefix.substr(0, prefix.size() - 3);  // "<name>.tmp."
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  const auto own_target = [&](std::string_view name) {
    return name.starts_with(stem) && name.rfind(".tmp.") + 5 == stem.size();
  };
  std::error_code ec;
  for (const auto& path : dead_temps(dir, own_target)) std::filesystem::remove(path, ec);
}

std::vector<std::filesystem::path> dead_writers_temps_in(const std::filesystem::path& dir) {
  return dead_temps(dir, [](std::string_view) { return true; });
}

Result<void, AtomicWriteErrc> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes, FileAccess access) {
  const std::filesystem::path dir = target.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return io_fail("create folder", dir, ec);
  }
  const unsigned pid = platform::current_pid();
  std::filesystem::path tmp;
  platform::UniqueFd file;
  for (int attempt = 0; attempt < kMaxAttempts && !file.valid(); ++attempt) {
    tmp = (dir.empty() ? std::filesystem::path() : dir) / atomic_temp_name(target, pid, g_attempt_counter++);
    auto created = platform::create_new_file(tmp, static_cast<unsigned>(access));
    if (created) {
      file = std::move(*created);
    } else if (created.error() != std::errc::file_exists) {
      return io_fail("create", tmp, created.error());
    }
  }
  if (!file.valid()) return fail(AtomicWriteErrc::TempNameCollision, std::string(kTempNameCollisionText));

  std::error_code ec = platform::write_all(file, bytes);
  if (!ec) ec = platform::fsync_file(file);
  if (!ec) ec = file.close();
  if (ec) {
    file.close();
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return io_fail("write", tmp, ec);
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) return io_fail("rename onto", target, ec);
  if (!dir.empty()) {
    ec = platform::fsync_dir(dir);
    if (ec) return io_fail("flush folder", dir, ec);
  }
  return {};
}

}  // namespace ardvex
