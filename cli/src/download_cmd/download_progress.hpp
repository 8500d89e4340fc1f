// The live progress line of downloads and imports on standard error: a
// carriage return, the label, the percentage, megabytes done and in total
// and the speed since the start, padded so that each update overwrites the
// last. The caller writes the newline when the operation ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ardvex::cli {

inline constexpr std::string_view kDownloadingLabel = "下载中";

// Nothing when the total is 0; the percentage never passes 100.
std::optional<std::string> format_download_progress(std::string_view label, double elapsed_seconds,
                                                    std::uint64_t done, std::uint64_t total);
void print_download_progress(std::ostream& err, std::string_view label,
                             std::chrono::steady_clock::time_point start, std::uint64_t done,
                             std::uint64_t total);

}  // namespace ardvex::cli
