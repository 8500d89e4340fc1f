#include "download_cmd/download_progress.hpp"

#include <fmt/format.h>

namespace ardvex::cli {

std::optional<std::string> format_download_progress(std::string_view label, double elapsed_seconds,
                                                    std::uint64_t done, std::uint64_t total) {
  if (total == 0) return std::nullopt;
  __extension__ using Wide = unsigned __int128;  // done × 100 never overflows
  const std::uint64_t percent =
      done >= total ? 100 : static_cast<std::uint64_t>(static_cast<Wide>(done) * 100 / total);
  const double done_mb = static_cast<double>(done) / 1e6;
  const double total_mb = static_cast<double>(total) / 1e6;
  const double speed = elapsed_seconds > 0 ? done_mb / elapsed_seconds : 0.0;
  return fmt::format("\r⬇ {} {}% · {:.0f}/{:.0f} MB · {:.1f} MB/s    ", label, percent, done_mb, total_mb,
                     speed);
}

void print_download_progress(std::ostream& err, std::string_view label,
                             std::chrono::steady_clock::time_point start, std::uint64_t done,
                             std::uint64_t total) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (auto line = format_download_progress(label, seconds, done, total)) {
    err << *line;
    err.flush();
  }
}

}  // namespace ardvex::cli
