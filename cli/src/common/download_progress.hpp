// The progress of downloads and imports on standard error. On a terminal
// one line is redrawn in place: a carriage return, the label, the
// percentage, megabytes done and in total and the speed, padded so that
// each update overwrites the last. Where standard error is a file or a
// pipe, redraws would pile up, so a milestone display writes whole lines
// instead: one at each step of the total (a tenth unless said otherwise),
// and one after ten seconds without any. The speed counts only bytes fetched in this run, not those
// an earlier run left on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ardvex::cli {

inline constexpr std::string_view kDownloadingLabel = "下载中";

// "⬇ <label> N% · D/T MB · S MB/s" with the speed of `fetched` bytes over
// the seconds; nothing when the total is 0; the percentage never passes 100.
std::optional<std::string> format_progress_figures(std::string_view label, double elapsed_seconds,
                                                   std::uint64_t done, std::uint64_t total,
                                                   std::uint64_t fetched);
// The redrawn form, with every byte done counted as fetched.
std::optional<std::string> format_download_progress(std::string_view label, double elapsed_seconds,
                                                    std::uint64_t done, std::uint64_t total);

// One operation's progress display. Notices and status texts always start
// on a line of their own. Safe to call from the transfer's threads.
class ProgressDisplay {
 public:
  enum class Mode { Redraw, Milestones };
  using Clock = std::chrono::steady_clock;

  static constexpr unsigned kTenthStep = 10;
  // Lines at each whole percent: a log whose newest line a reader follows.
  static constexpr unsigned kPercentStep = 1;

  ProgressDisplay(std::ostream& err, Mode mode, std::string_view label, Clock::time_point start,
                  unsigned milestone_percent = kTenthStep);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void update(std::uint64_t done, std::uint64_t total, std::uint64_t fetched, Clock::time_point now);
  void update(std::uint64_t done, std::uint64_t total, std::uint64_t fetched) {
    update(done, total, fetched, Clock::now());
  }
  // A line the user must read whole (an endpoint fallback).
  void notice(std::string_view text);
  // A step after the transfer (the integrity check); redrawn over the
  // progress line on a terminal.
  void status(std::string_view text);
  // Ends a redrawn line, so what follows starts on a line of its own.
  void finish();

 private:
  void close_line();

  std::ostream& err_;
  const Mode mode_;
  const std::string label_;
  const Clock::time_point start_;
  const unsigned milestone_percent_;
  std::mutex mutex_;
  bool line_open_ = false;
  int last_milestone_ = -1;
  std::optional<Clock::time_point> last_line_;
};

// Redraw on a terminal, milestone lines otherwise.
ProgressDisplay::Mode progress_mode_for(bool err_is_terminal);

}  // namespace ardvex::cli
