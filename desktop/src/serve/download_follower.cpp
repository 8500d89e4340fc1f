#include "serve/download_follower.hpp"

#include "app/background.hpp"
#include "app/desktop.hpp"
#include "serve/log_readers.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::uint64_t download_generation_of(const Desktop& state) { return state.library.download_generation; }

}  // namespace

DownloadReading read_download_reading(std::string_view log) {
  DownloadReading reading;
  reading.progress = parse_download_progress_line(log);
  reading.verifying = last_log_piece(log).find("校验中") != std::string_view::npos;
  reading.destination = read_download_landing_path(log);
  return reading;
}

void apply_download_progress(Frame& frame, std::uint64_t generation, const DownloadReading& reading) {
  apply_if_current(frame, &download_generation_of, generation, [&](Frame& f) {
    auto& library = f.state().library;
    if (reading.progress) library.download_progress = TextPair{reading.progress->percent, reading.progress->speed};
    library.download_verifying = reading.verifying;
    if (reading.destination) library.download_destination = reading.destination;
  });
}

RunOutcome follow_download_run(QPointer<UpdateFrame> frame, std::uint64_t generation, ChildSlot slot,
                               const std::filesystem::path& log_path, std::chrono::milliseconds tick) {
  RunFollowHooks hooks;
  // A newer run owns the slot once the generation moved: this one's cancel
  // already ended it.
  hooks.still_wanted = [frame, generation] {
    const auto current = read_frame(frame, &download_generation_of);
    return current && *current == generation;
  };
  hooks.publish = [frame, generation](std::string_view log) {
    const DownloadReading reading = read_download_reading(log);
    post_to_frame(frame, [generation, reading](Frame& f) { apply_download_progress(f, generation, reading); });
  };
  hooks.fallback_failure = [] { return std::string(translate_ui_key("models.dl_failed")); };
  return follow_long_run(std::move(slot), log_path, tick, hooks);
}

}  // namespace ardvex::desktop
