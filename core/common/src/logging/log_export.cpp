#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ardvex/common/data_root.hpp"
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
  X(zip_error_init_with_code)   \
  X(zip_error_strerror)         \
  X(zip_error_fini)             \
  X(zip_source_buffer)          \
  X(zip_source_filep)           \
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

}  // namespace

fs::path default_logs_archive_path(uint64_t unix_ms) {
  const fs::path home = resolve_home_dir();
  std::error_code ec;
  const fs::path folder = fs::is_directory(home / "Desktop", ec) ? home / "Desktop" : home;
  return folder / fmt::format("ardvex-logs-{}.zip", unix_ms);
}

Result<uint64_t, LogExportErrc> export_logs(const fs::path& target, std::string_view env_text) {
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
  const ZipApi& api = *loaded;
  int zerr = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(api.zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr),
                                       ZipDiscard{&api});
  if (!z) {
    zip_error_t e;
    api.zip_error_init_with_code(&e, zerr);
    std::string msg = api.zip_error_strerror(&e);
    api.zip_error_fini(&e);
    drop_tmp();
    return fail(LogExportErrc::Zip, msg);
  }
  auto zip_fail = [&](std::string_view what) -> Result<uint64_t, LogExportErrc> {
    std::string msg = fmt::format("{}: {}", what, api.zip_strerror(z.get()));
    z.reset();
    drop_tmp();
    return fail(LogExportErrc::Zip, msg);
  };

  // The archive is written at zip_close, so env.txt must outlive this scope.
  const std::string env(env_text);
  zip_source_t* env_src = api.zip_source_buffer(z.get(), env.data(), env.size(), 0);
  if (!env_src) return zip_fail("env.txt");
  zip_int64_t idx = api.zip_file_add(z.get(), "env.txt", env_src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    api.zip_source_free(env_src);
    return zip_fail("env.txt");
  }
  if (!set_entry_properties(api, z.get(), idx)) return zip_fail("env.txt");
  uint64_t count = 1;

  std::error_code ec;
  fs::directory_iterator it(resolve_logs_dir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    // Open now: a file that vanishes later is still exported as far as read.
    std::FILE* f = std::fopen(it->path().c_str(), "rb");
    if (!f) continue;
    zip_source_t* src = api.zip_source_filep(z.get(), f, 0, -1);
    if (!src) {
      std::fclose(f);
      return zip_fail(name);
    }
    const std::string entry = "logs/" + name;
    idx = api.zip_file_add(z.get(), entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      api.zip_source_free(src);
      return zip_fail(entry);
    }
    if (!set_entry_properties(api, z.get(), idx)) return zip_fail(entry);
    ++count;
  }

  if (api.zip_close(z.get()) != 0) return zip_fail("write archive");
  z.release();
  fs::rename(tmp, target, ec);
  if (ec) {
    drop_tmp();
    return fail(LogExportErrc::Io, fmt::format("{}: {}", target.string(), ec.message()));
  }
  return count;
}

}  // namespace ardvex::log
