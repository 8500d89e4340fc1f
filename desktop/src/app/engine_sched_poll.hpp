// The engine's schedule, polled while a transcription or an OCR run is busy
// so their tabs can say what the engine is doing. The poll ends by itself
// once neither run is busy.
#pragma once

#include <chrono>
#include <optional>

#include "app/update_frame.hpp"
#include "serve/engine_queries.hpp"

namespace ardvex::desktop {

inline constexpr std::chrono::milliseconds kSchedPollInterval{600};

// Stores a snapshot while a run is busy and answers true (poll again);
// otherwise forgets the snapshot, ends the poll and answers false.
bool apply_engine_schedule(Frame& frame, std::optional<EngineSchedView> snapshot);
// Starts the poll unless it runs.
void ensure_engine_sched_poll(Frame& frame);

}  // namespace ardvex::desktop
