#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "ardvex/common/crash_point.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/sha256.hpp"
#include "ardvex/models/download_target.hpp"
#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/import_install.hpp"
#include "ardvex/models/relocation_recovery.hpp"
#include "ardvex/models/space_reservations.hpp"
#include "ardvex/models/store_ingest.hpp"
#include "ardvex/models/store_leftovers.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_migration.hpp"
#include "ardvex/models/store_remove.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr std::size_t kHashChunk = 64 * 1024;
constexpr std::string_view kStagingBusyText = "导入暂存目录正被使用";
constexpr std::string_view kDiskTooFull =
    "磁盘空间不足：导入需约 {}，模型目录 {} 所在盘仅剩 {}——请清理磁盘或换个模型目录后重试";
constexpr std::string_view kDiskFilled = "模型目录 {} 所在盘已满（复制途中写满）——请清理磁盘后重试";

// The copy failed because the disk of the models folder filled up (some
// file systems report that as a plain I/O error).
bool disk_filled(const fs::path& models_root, const std::error_code& ec) {
  if (ec == std::errc::no_space_on_device) return true;
  auto free = free_space_at_target(models_root);
  return free && *free == 0;
}

std::atomic<std::uint64_t> g_staging_sequence{0};

std::unexpected<Error<StoreErrc>> io_failure(std::string context, const std::error_code& ec) {
  return fail(StoreErrc::Io, fmt::format("{}: {}", context, io_text(ec)));
}

std::uint64_t nanos_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

fs::path staging_lock_path(const fs::path& root, std::string_view name) {
  return store_locks_dir(root) / (std::string(name.substr(1)) + ".lock");
}

struct PlanEntry {
  fs::path source;
  std::string staged_name;
  std::uint64_t size = 0;
};

// Size and modification time of a source, to notice a file that is still
// being written while it is copied.
struct SourceStamp {
  std::uint64_t size = 0;
  fs::file_time_type modified;
  bool operator==(const SourceStamp&) const = default;
};

std::optional<SourceStamp> stamp_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return SourceStamp{size, modified};
}

struct StagedRecord {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
};

// Copies one file while a polling thread reports how far the copy got.
std::error_code copy_with_progress(const PlanEntry& entry, const fs::path& dest, std::uint64_t before,
                                   std::uint64_t total, const ImportProgress& progress, bool& reported) {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::atomic<bool> any_report{false};
  std::thread poller([&] {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, kProgressInterval, [&] { return done; })) {
      std::error_code ec;
      const auto length = fs::file_size(dest, ec);
      if (ec) continue;
      if (progress) progress(0, std::min(total, before + std::min(entry.size, length)), total);
      any_report = true;
    }
  });
  std::error_code ec;
  fs::copy_file(entry.source, dest, fs::copy_options::overwrite_existing, ec);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_all();
  poller.join();
  if (any_report) reported = true;
  return ec;
}

}  // namespace

std::string import_staging_name(unsigned pid, std::uint64_t sequence, std::uint64_t nanos) {
  return fmt::format("{}{}.{}{}", kImportStagingPrefix, pid, sequence, nanos);
}

bool is_import_staging_name(std::string_view name) {
  if (!name.starts_with(kImportStagingPrefix)) return false;
  const std::string_view rest = name.substr(kImportStagingPrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const auto all_digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return all_digits(rest.substr(0, dot)) && all_digits(rest.substr(dot + 1));
}

StoreResult<void> remove_dir_under_root(const fs::path& root, std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail(StoreErrc::Refused, "非法目录名·拒构造删除路径");
  const fs::path target = root / std::string(name);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec || !fs::exists(status)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    return io_failure(target.string(), ec);
  }
  if (!fs::is_directory(status)) return fail(StoreErrc::Refused, "目标非普通目录（疑 symlink 篡改）");
  fs::remove_all(target, ec);
  if (ec) return io_failure(target.string(), ec);
  return {};
}

std::vector<std::string> abandoned_import_staging(const fs::path& models_root) {
  std::error_code ec;
  fs::directory_iterator it(models_root, ec);
  if (ec) return {};
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    const std::string name = it->path().filename().string();
    if (status_ec || !fs::is_directory(status) || !is_import_staging_name(name)) continue;
    // A running install holds this lock from before its folder exists until
    // after the folder is gone; a free lock means the install has ended.
    if (try_exclusive_file_lock(staging_lock_path(models_root, name), kStagingBusyText))
      names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

void sweep_import_staging(const fs::path& models_root) {
  for (const std::string& name : abandoned_import_staging(models_root)) {
    const fs::path lock_path = staging_lock_path(models_root, name);
    auto lock = try_exclusive_file_lock(lock_path, kStagingBusyText);
    if (!lock) continue;
    std::error_code ec;
    if (remove_dir_under_root(models_root, name)) fs::remove(lock_path, ec);
  }
}

StoreResult<std::pair<fs::path, std::uint64_t>> inspect_import_file(const fs::path& path,
                                                                    std::string_view label) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return io_failure(fmt::format("{}路径无法解析: {}", label, log::shown_name(path.string())), ec);
  const fs::file_status status = fs::symlink_status(resolved, ec);
  if (ec) return io_failure(fmt::format("读{}大小: {}", label, log::shown_name(path.string())), ec);
  if (fs::is_directory(status) || fs::is_symlink(status))
    return fail(StoreErrc::InvalidInput,
                fmt::format("{}不是文件: {}", label, log::shown_name(path.string())));
  const auto size = fs::file_size(resolved, ec);
  if (ec) return io_failure(fmt::format("读{}大小: {}", label, log::shown_name(path.string())), ec);
  return std::pair{std::move(resolved), static_cast<std::uint64_t>(size)};
}

std::expected<std::string, std::error_code> sha256_file_with_progress(
    const fs::path& path, const std::function<void(std::uint64_t, std::uint64_t)>& report) {
  auto file = platform::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto length = platform::file_length(*file);
  if (!length) return std::unexpected(length.error());
  if (report) report(0, *length);
  auto digest = Sha256::start();
  if (!digest) return std::unexpected(digest.error());
  std::vector<char> buffer(kHashChunk);
  std::uint64_t done = 0;
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    auto got = platform::read_some(*file, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    digest->update(std::string_view(buffer.data(), *got));
    done += *got;
    const auto now = std::chrono::steady_clock::now();
    if (report && now - last >= kProgressInterval) {
      report(done, *length);
      last = now;
    }
  }
  if (report) report(done, *length);
  return digest->finish_hex();
}

StoreResult<ImportInstallResult> install_imported_model(const fs::path& models_root, const fs::path& source,
                                                        const std::optional<fs::path>& companion,
                                                        std::string_view id, const ImportProgress& progress,
                                                        const StagedCopyHook& after_copy) {
  auto main_file = inspect_import_file(source, kSourceLabel);
  if (!main_file) return std::unexpected(main_file.error());
  std::vector<PlanEntry> plan{{main_file->first, fmt::format("{}.gguf", id), main_file->second}};
  if (companion) {
    auto extra = inspect_import_file(*companion, kCompanionLabel);
    if (!extra) return std::unexpected(extra.error());
    if (extra->first == main_file->first)
      return fail(StoreErrc::InvalidInput, fmt::format("配套 mmproj 与主权重是同一个文件: {}",
                                                       log::shown_name(extra->first.string())));
    plan.push_back({extra->first, fmt::format("mmproj-{}.gguf", id), extra->second});
  }
  std::uint64_t total = 0;
  for (const PlanEntry& e : plan) {
    if (e.size > std::numeric_limits<std::uint64_t>::max() - total)
      return fail(StoreErrc::InvalidInput, "两个文件的总大小溢出 u64（文件异常大？）");
    total += e.size;
  }

  // A store written by a newer version is read-only to this one.
  if (auto format = check_store_format(models_root); !format) return std::unexpected(format.error());
  sweep_import_staging(models_root);
  (void)finish_interrupted_removals(models_root);
  sweep_store_leftovers(models_root);
  // The copy lands next to the store; its blobs are second names of it.
  if (auto free = free_space_at_target(models_root); free && *free < total)
    return fail(StoreErrc::Refused,
                fmt::format(fmt::runtime(kDiskTooFull), format_reservation_size(total),
                            log::shown_name(models_root.string()), format_reservation_size(*free)));

  const std::string staging_name =
      import_staging_name(platform::current_pid(), g_staging_sequence.fetch_add(1), nanos_since_epoch());
  const fs::path staging = models_root / staging_name;
  // Held until the folder is gone, so no sweep takes the folder from under us.
  auto in_use = try_exclusive_file_lock(staging_lock_path(models_root, staging_name), kStagingBusyText);
  if (!in_use)
    return fail(StoreErrc::Io, fmt::format("建暂存目录 {}: {}", staging.string(), in_use.error().context));
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return io_failure(fmt::format("建暂存目录 {}", staging.string()), ec);
  const auto finish = [&](auto result) {
    (void)remove_dir_under_root(models_root, staging_name);
    std::error_code ignored;
    fs::remove(staging_lock_path(models_root, staging_name), ignored);
    return result;
  };

  if (progress) progress(0, 0, total);
  bool copy_reported = false;
  std::uint64_t before = 0;
  for (const PlanEntry& e : plan) {
    const fs::path dest = staging / e.staged_name;
    std::error_code ignored;
    fs::remove(dest, ignored);
    const auto stamp_before = stamp_of(e.source);
    if (auto err = copy_with_progress(e, dest, before, total, progress, copy_reported)) {
      const std::string source_text = log::shown_name(e.source.string());
      if (disk_filled(models_root, err)) {
        fs::remove(dest, ignored);
        return finish(StoreResult<ImportInstallResult>(fail(
            StoreErrc::Io,
            fmt::format("复制源文件到暂存: {}: {}", source_text,
                        fmt::format(fmt::runtime(kDiskFilled), log::shown_name(models_root.string()))))));
      }
      return finish(StoreResult<ImportInstallResult>(
          io_failure(fmt::format("复制源文件到暂存: {}", source_text), err)));
    }
    if (after_copy) after_copy(dest);
    crash_point("import:staged");
    const auto stamp_after = stamp_of(e.source);
    if (!stamp_before || stamp_before != stamp_after || stamp_before->size != e.size) {
      return finish(StoreResult<ImportInstallResult>(
          fail(StoreErrc::InvalidInput,
               fmt::format("源文件在复制过程中有改动（大小或修改时间变了）: {}——可能仍在写入，请等写完后重试",
                           e.source.string()))));
    }
    before += e.size;
  }
  if (copy_reported && progress) progress(0, total, total);

  std::vector<StagedRecord> records;
  std::uint64_t hashed_before = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const fs::path staged = staging / plan[i].staged_name;
    const auto digest = sha256_file_with_progress(staged, [&](std::uint64_t d, std::uint64_t) {
      if (d == 0 && i > 0) return;
      if (progress) progress(1, std::min(total, hashed_before + d), total);
    });
    if (!digest) {
      return finish(StoreResult<ImportInstallResult>(
          io_failure(fmt::format("计算暂存文件 sha256: {}", plan[i].staged_name), digest.error())));
    }
    const auto size = fs::file_size(staged, ec);
    if (ec) {
      return finish(StoreResult<ImportInstallResult>(
          io_failure(fmt::format("读暂存文件大小: {}", plan[i].staged_name), ec)));
    }
    hashed_before += size;
    records.push_back({plan[i].staged_name, *digest, size});
  }

  const std::string weights_name = fmt::format("{}.gguf", id);
  if (records.empty() || records.front().name != weights_name) {
    return finish(StoreResult<ImportInstallResult>(
        fail(StoreErrc::InvalidInput,
             fmt::format("落库清单里找不到主权重 {}（内部不变量被破坏）", weights_name))));
  }
  std::vector<ExpectedBlob> blobs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    blobs.push_back(ExpectedBlob{records[i].name,
                                 records[i].sha256,
                                 records[i].size,
                                 Necessity::required,
                                 i == 0 ? Consumer::llamacpp_weights : Consumer::llamacpp_mmproj,
                                 {},
                                 std::nullopt});
  }

  if (auto gate = recover_relocations_and_report(); !gate) {
    return finish(StoreResult<ImportInstallResult>(std::unexpected(with_context(
        fmt::format("{} 导入前整理未完成的迁移记录失败（请排查磁盘/存储盘后重试）", id), gate.error()))));
  }

  auto view_dir = ingest_model_into_store(models_root, id, staging, blobs,
                                          []() -> std::expected<void, std::string> { return {}; });
  if (!view_dir) {
    return finish(StoreResult<ImportInstallResult>(
        std::unexpected(with_context(fmt::format("导入模型 {}", id), view_dir.error()))));
  }
  ImportInstallResult result;
  result.id = std::string(id);
  result.model_dir = std::move(*view_dir);
  result.weights_file = weights_name;
  result.weights_sha256 = records.front().sha256;
  result.weights_size = records.front().size;
  if (records.size() > 1) {
    result.mmproj_file = records[1].name;
    result.mmproj_size = records[1].size;
  }
  return finish(StoreResult<ImportInstallResult>(std::move(result)));
}

}  // namespace ardvex::models
