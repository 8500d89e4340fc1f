#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/library_api.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::log {
namespace fs = std::filesystem;

namespace {

// DOS date of 1980-01-01 (year offset 0, month 1, day 1), time 00:00.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

// libzip is opened by the first export; only this command needs it.
#define ARDVEX_ZIP_FUNCTIONS(X) \
  X(zip_open)                   \
  X(zip_close)                  \
  X(zip_discard)                \
  X(zip_strerror)               \
  X(zip_error_init)             \
  X(zip_error_init_with_code)   \
  X(zip_error_set)              \
  X(zip_error_strerror)         \
  X(zip_error_to_data)          \
  X(zip_error_fini)             \
  X(zip_stat_init)              \
  X(zip_source_buffer)          \
  X(zip_source_function)        \
  X(zip_source_free)            \
  X(zip_file_add)               \
  X(zip_set_file_compression)   \
  X(zip_file_set_dostime)       \
  X(zip_file_set_external_attributes)

struct ZipApi {
  ARDVEX_ZIP_FUNCTIONS(ARDVEX_LIBRARY_FUNCTION)
};

const std::expected<ZipApi, std::string>& zip_api() {
  static const auto loaded = open_library_api<ZipApi>(
      ARDVEX_LIBZIP_SONAME, [](const platform::SharedLibrary& library, ZipApi& api) -> std::string {
        ARDVEX_ZIP_FUNCTIONS(ARDVEX_RESOLVE_LIBRARY_FUNCTION)
        return {};
      });
  return loaded;
}

struct ZipDiscard {
  const ZipApi* api;
  void operator()(zip_t* z) const { api->zip_discard(z); }
};

// Fixed time, Deflate at the default level, no stored permissions.
bool set_entry_properties(const ZipApi& api, zip_t* z, zip_int64_t index) {
  const auto i = static_cast<zip_uint64_t>(index);
  return api.zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 0) == 0 &&
         api.zip_file_set_dostime(z, i, kDosTime, kDosDate, 0) == 0 &&
         api.zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_DOS, 0) == 0;
}

// A log file as listed: the bytes it held then are what its entry gets.
struct ListedLogFile {
  fs::path path;
  std::string name;
  zip_uint64_t size = 0;
};

// One log file as a libzip source. libzip reads its sources one after
// another while it writes the archive, so the file is opened on OPEN and
// closed on CLOSE: only one log file is open at any time.
struct LogFileSource {
  const ZipApi* api = nullptr;
  const ListedLogFile* listed = nullptr;
  std::FILE* file = nullptr;
  zip_uint64_t sent = 0;
  zip_error_t error{};
  std::optional<std::string> failure;

  LogFileSource(const ZipApi& zip, const ListedLogFile& log) : api(&zip), listed(&log) {
    api->zip_error_init(&error);
  }
  ~LogFileSource() {
    close();
    api->zip_error_fini(&error);
  }
  LogFileSource(const LogFileSource&) = delete;
  LogFileSource& operator=(const LogFileSource&) = delete;

  void close() {
    if (file) std::fclose(file);
    file = nullptr;
  }
  zip_int64_t fail(int zip_code, int system_errno) {
    failure = std::strerror(system_errno);
    api->zip_error_set(&error, zip_code, system_errno);
    return -1;
  }
};

zip_int64_t log_file_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& source = *static_cast<LogFileSource*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      source.file = std::fopen(source.listed->path.c_str(), "rb");
      if (!source.file) return source.fail(ZIP_ER_OPEN, errno);
      source.sent = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t want = std::min(len, source.listed->size - source.sent);
      const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(want), source.file);
      if (got < want && std::ferror(source.file)) return source.fail(ZIP_ER_READ, errno ? errno : EIO);
      source.sent += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
      source.close();
      return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) {
        source.api->zip_error_set(&source.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      source.api->zip_stat_init(st);
      st->size = source.listed->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return source.api->zip_error_to_data(&source.error, data, len);
    case ZIP_SOURCE_FREE:
      source.close();
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SUPPORTS);
    default:
      source.api->zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The regular files of the logs folder with valid names; those that cannot
// be opened now go to `unreadable`.
std::vector<ListedLogFile> list_log_files(std::vector<UnreadableLogFile>& unreadable) {
  std::vector<ListedLogFile> listed;
  std::error_code ec;
  fs::directory_iterator it(resolve_logs_dir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::FILE* f = std::fopen(it->path().c_str(), "rb");
    if (!f) {
      unreadable.push_back({std::move(name), std::strerror(errno)});
      continue;
    }
    std::fclose(f);
    const auto size = fs::file_size(it->path(), e);
    if (e) {
      unreadable.push_back({std::move(name), e.message()});
      continue;
    }
    listed.push_back({it->path(), std::move(name), size});
  }
  return listed;
}

// How one attempt at writing the archive ended: written, failed, or stopped
// by one log file that could no longer be read (nothing written then).
struct ArchiveAttempt {
  std::optional<std::size_t> failed_file;
  std::string reason;
};

Result<ArchiveAttempt, LogExportErrc> write_archive(const ZipApi& api, const fs::path& tmp,
                                                    const std::string& env,
                                                    const std::vector<ListedLogFile>& logs) {
  int zerr = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(api.zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr),
                                       ZipDiscard{&api});
  if (!z) {
    zip_error_t e;
    api.zip_error_init_with_code(&e, zerr);
    std::string msg = api.zip_error_strerror(&e);
    api.zip_error_fini(&e);
    return fail(LogExportErrc::Zip, msg);
  }
  auto zip_fail = [&](std::string_view what) -> Result<ArchiveAttempt, LogExportErrc> {
    return fail(LogExportErrc::Zip, fmt::format("{}: {}", what, api.zip_strerror(z.get())));
  };

  zip_source_t* env_src = api.zip_source_buffer(z.get(), env.data(), env.size(), 0);
  if (!env_src) return zip_fail("env.txt");
  zip_int64_t idx = api.zip_file_add(z.get(), "env.txt", env_src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    api.zip_source_free(env_src);
    return zip_fail("env.txt");
  }
  if (!set_entry_properties(api, z.get(), idx)) return zip_fail("env.txt");

  // Outlive the archive: libzip reads them at zip_close (or drops them at discard).
  std::vector<std::unique_ptr<LogFileSource>> sources;
  sources.reserve(logs.size());
  for (const ListedLogFile& log : logs) {
    sources.push_back(std::make_unique<LogFileSource>(api, log));
    zip_source_t* src = api.zip_source_function(z.get(), log_file_callback, sources.back().get());
    if (!src) return zip_fail(log.name);
    const std::string entry = "logs/" + log.name;
    idx = api.zip_file_add(z.get(), entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      api.zip_source_free(src);
      return zip_fail(entry);
    }
    if (!set_entry_properties(api, z.get(), idx)) return zip_fail(entry);
  }

  if (api.zip_close(z.get()) == 0) {
    z.release();
    return ArchiveAttempt{};
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i]->failure) return ArchiveAttempt{i, *sources[i]->failure};
  }
  return zip_fail("write archive");
}

constexpr std::string_view kDefaultArchivePrefix = "ardvex-logs-";

// An archive's name as an export makes it: the default "ardvex-logs-<ms>",
// or the name this export was given.
bool is_archive_stem(std::string_view stem, std::string_view own_stem) {
  if (stem == own_stem) return true;
  if (!stem.starts_with(kDefaultArchivePrefix)) return false;
  const std::string_view digits = stem.substr(kDefaultArchivePrefix.size());
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<stem>.zip.tmp", the export's own, or "<stem>.zip.tmp.XXXXXX", libzip's
// while it writes.
bool is_export_leftover(std::string_view name, std::string_view own_stem) {
  constexpr std::string_view kTmp = ".zip.tmp";
  const auto at = name.rfind(kTmp);
  if (at == std::string_view::npos || !is_archive_stem(name.substr(0, at), own_stem)) return false;
  const std::string_view rest = name.substr(at + kTmp.size());
  return rest.empty() || (rest.size() == 7 && rest.front() == '.');
}

// What exports killed earlier left beside the archive stays there for good
// unless an export removes it. Exports of one user take turns under the
// export lock, so while it is held every such file is dead. The lock is
// kept for the whole export; without it (it could not be had in time) the
// export runs without a sweep.
std::optional<FileLock> lock_exports_and_sweep(const fs::path& target) {
  const fs::path root = resolve_data_root();
  if (ensure_data_root(root)) return std::nullopt;
  auto lock = acquire_exclusive_file_lock(root / "log-export.lock", "");
  if (!lock) return std::nullopt;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string own_stem = target.stem().string();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    if (is_export_leftover(it->path().filename().string(), own_stem)) fs::remove(it->path(), entry_ec);
  }
  return std::move(*lock);
}

}  // namespace

fs::path default_logs_archive_path(uint64_t unix_ms) {
  const fs::path home = resolve_home_dir();
  std::error_code ec;
  const fs::path folder = fs::is_directory(home / "Desktop", ec) ? home / "Desktop" : home;
  return folder / fmt::format("ardvex-logs-{}.zip", unix_ms);
}

Result<LogExportSummary, LogExportErrc> export_logs(const fs::path& target, std::string_view env_text) {
  const auto exports_lock = lock_exports_and_sweep(target);
  fs::path tmp = target;
  tmp.replace_extension("zip.tmp");
  {
    // Creating the file first reports a missing folder before any work.
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return fail(LogExportErrc::Io, fmt::format("{}: {}", tmp.string(), std::strerror(errno)));
    std::fclose(f);
  }
  auto drop_tmp = [&tmp] {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  };
  const auto& loaded = zip_api();
  if (!loaded) {
    drop_tmp();
    return fail(LogExportErrc::Zip, fmt::format("本机缺少 libzip 库，无法打包日志: {}", loaded.error()));
  }

  LogExportSummary summary;
  std::vector<ListedLogFile> logs = list_log_files(summary.unreadable);
  const std::string env(env_text);
  // A file that vanishes or fails between the listing and its copy is
  // named and the archive written again without it.
  for (;;) {
    auto attempt = write_archive(*loaded, tmp, env, logs);
    if (!attempt) {
      drop_tmp();
      return std::unexpected(std::move(attempt.error()));
    }
    if (!attempt->failed_file) break;
    const std::size_t failed = *attempt->failed_file;
    summary.unreadable.push_back({logs[failed].name, std::move(attempt->reason)});
    logs.erase(logs.begin() + static_cast<std::ptrdiff_t>(failed));
  }
  summary.entries = 1 + logs.size();

  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    drop_tmp();
    return fail(LogExportErrc::Io, fmt::format("{}: {}", target.string(), ec.message()));
  }
  return summary;
}

}  // namespace ardvex::log
