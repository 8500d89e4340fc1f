#include "logging/daily_log_file.hpp"

#include <cstdio>

#include "ardvex/common/logging.hpp"

namespace ardvex::log {

bool DailyLogFile::open_for(std::chrono::system_clock::time_point now, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const auto path = dir_ / log_file_name(role_, now);
  auto file = platform::open_append(path);
  if (!file) {
    if (why) *why = path.string() + ": " + file.error().message();
    return false;
  }
  file_ = std::move(*file);
  path_ = path;
  day_end_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
  return true;
}

bool DailyLogFile::open(std::chrono::system_clock::time_point now) {
  return open_for(now, nullptr);
}

void DailyLogFile::write_line(std::string_view line, std::chrono::system_clock::time_point now) {
  if (now >= day_end_) {
    std::string why;
    if (!open_for(now, &why)) {
      std::fprintf(stderr, "Couldn't create writer for logs: %s\n", why.c_str());
      // Retry at the next event only after another day has passed.
      day_end_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
    }
  }
  if (!file_.valid()) return;
  std::string buf(line);
  buf += '\n';
  platform::write_all(file_, buf);
}

}  // namespace ardvex::log
