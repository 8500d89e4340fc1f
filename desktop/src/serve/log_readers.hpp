// Facts read from the log file of a long `ardvex` run while it is written.
// The program rewrites its progress line in place with "\r", so logs are
// cut into pieces at "\r" and "\n". A missing or half-written file simply
// gives nothing yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "serve/long_runs.hpp"

namespace ardvex::desktop {

// The percent of the last piece holding "%": the digits right before it,
// 0 to 100; nothing when they are missing or larger.
std::optional<unsigned> read_log_last_percent(const std::filesystem::path& log_path);

// Percent digits and stage text of a models-folder move, from the last
// non-empty piece only.
std::optional<std::pair<std::string, std::string>> read_migration_progress_line(
    const std::filesystem::path& log_path);
// The same from the log's text.
std::optional<std::pair<std::string, std::string>> parse_migration_progress(std::string_view text);

// Chunks embedded so far by an index run, from its progress line
// ("文件 3/40 · 已嵌入 57 块 · …"); the listing only counts them at the end.
std::optional<std::uint64_t> read_kb_index_embedded(std::string_view log_text);

// The folder a downloaded model landed in, from the program's landing line.
std::optional<std::string> read_download_landing_path(std::string_view log_text);

// What a download log tells at one tick: the newest progress, whether the
// download is verifying, and where the model landed.
struct DownloadReading {
  std::optional<DownloadProgress> progress;
  bool verifying = false;
  std::optional<std::string> destination;  // where the model landed
};

DownloadReading read_download_reading(std::string_view log);

}  // namespace ardvex::desktop
