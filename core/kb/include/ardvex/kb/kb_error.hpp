// The error of the knowledge-base store, its vector index and its search.
// The context of every error is the whole text a user reads; the helpers
// below put each kind's fixed wording in front of its value, so the wording
// lives in one place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ardvex/common/result.hpp"

namespace ardvex::kb {

enum class KbErrc {
  Db,
  Corrupt,
  DataCorrupt,
  Io,
  KbNotFound,
  NonUtf8Path,
  NotADir,
  Index,
  Degraded,
  Other,
};

using KbError = Error<KbErrc>;
template <class T>
using KbResult = Result<T, KbErrc>;

KbError kb_db_error(std::string_view sqlite_text);
KbError kb_corrupt_error(const std::filesystem::path& db_path);
KbError kb_data_corrupt_error(std::string_view text);
KbError kb_io_error(const std::filesystem::path& path, const std::error_code& source);
KbError kb_not_found_error(int64_t kb_id);
KbError kb_non_utf8_path_error(const std::filesystem::path& path);
KbError kb_not_a_dir_error(const std::filesystem::path& path);
KbError kb_index_error(std::string_view text);
KbError kb_degraded_error(std::string text);
KbError kb_other_error(std::string text);

}  // namespace ardvex::kb
