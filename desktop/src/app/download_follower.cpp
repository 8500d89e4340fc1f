#include "app/download_follower.hpp"

#include "app/background.hpp"
#include "app/desktop.hpp"

namespace ardvex::desktop {
namespace {

std::uint64_t download_generation_of(const Desktop& state) { return state.library.download_generation; }

}  // namespace

void apply_download_progress(Frame& frame, std::uint64_t generation, const DownloadReading& reading,
                             unsigned& unrendered_polls) {
  apply_if_current(frame, &download_generation_of, generation, [&](Frame& f) {
    auto& library = f.state().library;
    std::optional<TextPair> progress;
    if (reading.progress) progress = TextPair{reading.progress->percent, reading.progress->speed};
    // A new speed alone does not redraw; an unchanged row is still redrawn
    // every fourth poll so that its speed does not look frozen.
    const bool percent_moved = progress.has_value() != library.download_progress.has_value() ||
                               (progress && progress->first != library.download_progress->first);
    const bool due = percent_moved || reading.verifying != library.download_verifying ||
                     reading.destination.has_value() || unrendered_polls >= 3;
    library.download_progress = std::move(progress);
    library.download_verifying = reading.verifying;
    if (reading.destination) library.download_destination = reading.destination;
    if (due) {
      unrendered_polls = 0;
      f.rerender();
    } else {
      ++unrendered_polls;
    }
  });
}

RunOutcome follow_download_run(QPointer<UpdateFrame> frame, std::uint64_t generation, ChildSlot slot,
                               const std::filesystem::path& log_path, std::chrono::milliseconds tick) {
  // Touched only by the updates, which run one at a time on the UI thread.
  auto unrendered_polls = std::make_shared<unsigned>(0);
  // Touched only by the follower's own thread.
  auto looking_for_destination = std::make_shared<bool>(true);
  LongRunFollow follow;
  follow.generation_of = &download_generation_of;
  follow.generation = generation;
  follow.slot = std::move(slot);
  follow.log_path = log_path;
  follow.tick = tick;
  follow.fallback_key = "models.dl_failed";
  follow.on_progress = [frame, generation, unrendered_polls, looking_for_destination](std::string_view log) {
    DownloadReading reading = read_download_reading(log);
    // The landing line comes before the first progress line; one seen
    // later is not this run's, and one found is passed on once.
    if (!*looking_for_destination) {
      reading.destination.reset();
    } else if (reading.destination || reading.progress || reading.verifying) {
      *looking_for_destination = false;
    }
    post_to_frame(frame, [generation, reading, unrendered_polls](Frame& f) {
      apply_download_progress(f, generation, reading, *unrendered_polls);
    });
  };
  return follow_long_run(frame, follow);
}

}  // namespace ardvex::desktop
