#include "common/download_progress.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ardvex::cli {
namespace {

constexpr auto kQuietLimit = std::chrono::seconds(10);
constexpr std::string_view kRedrawPadding = "    ";
// A status is shorter than the progress line it overwrites.
constexpr std::string_view kStatusPadding = "                          ";

__extension__ using Wide = unsigned __int128;  // done × 100 never overflows

std::uint64_t percent_of(std::uint64_t done, std::uint64_t total) {
  return done >= total ? 100 : static_cast<std::uint64_t>(static_cast<Wide>(done) * 100 / total);
}

}  // namespace

std::optional<std::string> format_progress_figures(std::string_view label, double elapsed_seconds,
                                                   std::uint64_t done, std::uint64_t total,
                                                   std::uint64_t fetched) {
  if (total == 0) return std::nullopt;
  const double done_mb = static_cast<double>(done) / 1e6;
  const double total_mb = static_cast<double>(total) / 1e6;
  const double fetched_mb = static_cast<double>(fetched) / 1e6;
  const double speed = elapsed_seconds > 0 ? fetched_mb / elapsed_seconds : 0.0;
  return fmt::format("⬇ {} {}% · {:.0f}/{:.0f} MB · {:.1f} MB/s", label, percent_of(done, total), done_mb,
                     total_mb, speed);
}

std::optional<std::string> format_download_progress(std::string_view label, double elapsed_seconds,
                                                    std::uint64_t done, std::uint64_t total) {
  auto figures = format_progress_figures(label, elapsed_seconds, done, total, done);
  if (!figures) return std::nullopt;
  return fmt::format("\r{}{}", *figures, kRedrawPadding);
}

ProgressDisplay::ProgressDisplay(std::ostream& err, Mode mode, std::string_view label,
                                 Clock::time_point start, unsigned milestone_percent)
    : err_(err),
      mode_(mode),
      label_(label),
      start_(start),
      milestone_percent_(std::max(milestone_percent, 1u)) {}

ProgressDisplay::~ProgressDisplay() {
  finish();
}

void ProgressDisplay::update(std::uint64_t done, std::uint64_t total, std::uint64_t fetched,
                             Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const auto figures = format_progress_figures(label_, seconds, done, total, fetched);
  if (!figures) return;
  if (mode_ == Mode::Redraw) {
    err_ << '\r' << *figures << kRedrawPadding;
    line_open_ = true;
  } else {
    const int milestone = static_cast<int>(percent_of(done, total) / milestone_percent_);
    const bool quiet_too_long = last_line_ && now - *last_line_ >= kQuietLimit;
    if (milestone <= last_milestone_ && !quiet_too_long) return;
    err_ << *figures << '\n';
    last_milestone_ = std::max(last_milestone_, milestone);
    last_line_ = now;
  }
  err_.flush();
}

void ProgressDisplay::close_line() {
  if (!line_open_) return;
  err_ << '\n';
  line_open_ = false;
}

void ProgressDisplay::notice(std::string_view text) {
  std::lock_guard lock(mutex_);
  close_line();
  err_ << text << '\n';
  err_.flush();
}

void ProgressDisplay::status(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Redraw) {
    err_ << '\r' << text << kStatusPadding;
    line_open_ = true;
  } else {
    err_ << text << '\n';
  }
  err_.flush();
}

void ProgressDisplay::finish() {
  std::lock_guard lock(mutex_);
  close_line();
  err_.flush();
}

ProgressDisplay::Mode progress_mode_for(bool err_is_terminal) {
  return err_is_terminal ? ProgressDisplay::Mode::Redraw : ProgressDisplay::Mode::Milestones;
}

}  // namespace ardvex::cli
