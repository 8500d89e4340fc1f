// The daily log file of one role: opened for appending, switched to the next
// UTC day's file when an event arrives at or after the next midnight. A file
// that cannot be opened at a switch is reported on stderr and writing goes on
// into the previous file. Callers serialise access.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "ardvex/common/platform.hpp"

namespace ardvex::log {

class DailyLogFile {
 public:
  DailyLogFile(std::filesystem::path dir, std::string role) : dir_(std::move(dir)), role_(std::move(role)) {}

  // Opens the file of `now`'s day; false when it cannot.
  bool open(std::chrono::system_clock::time_point now);
  // Appends one line (the line end is added) with a single write.
  void write_line(std::string_view line, std::chrono::system_clock::time_point now);
  std::filesystem::path current_path() const { return path_; }

 private:
  bool open_for(std::chrono::system_clock::time_point now, std::string* why);

  std::filesystem::path dir_;
  std::string role_;
  std::filesystem::path path_;
  platform::UniqueFd file_;
  std::chrono::system_clock::time_point day_end_{};
};

}  // namespace ardvex::log
