// Starting, stopping and restarting the local engine on the user's request
// (engine page, tray, the degraded notice's restart). Each request raises
// `engine_generation` first, so every status read started earlier is
// dropped; start and stop then deliver the full status snapshot themselves,
// a restart its own small result followed by a refresh. A start is busy
// from the click until the engine answers or the start fails
// (`start_busy`), runs on a thread of its own and is refused at once while
// another program holds the port; of overlapping requests only the newest
// one's result applies. A restart runs alone (`restart_busy`).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ardvex::desktop {

class Frame;
struct EngineState;

// The probe rounds after the first probe: a start and a restart wait up to
// 12 × 500 ms for the engine to answer, a stop up to 10 × 500 ms for it to
// stop answering (the pause, and each probe's limit, under
// ARDVEX_DESKTOP_TIME_SCALE).
inline constexpr int kStartProbeRetries = 12;
inline constexpr int kStopProbeRetries = 10;
inline constexpr std::chrono::milliseconds kProbePause{500};

// The port a start asks for: `known`, else the configured port read from
// the program first (the window has not learnt it yet); nothing when that
// read gets no answer either, and then nothing is started on a guess.
std::optional<std::uint16_t> port_to_start_on(std::optional<std::uint16_t> known);
std::optional<std::uint16_t> known_configured_port(const EngineState& engine);

void spawn_start_engine(Frame& frame);
void spawn_stop_engine(Frame& frame);
void spawn_restart_engine(Frame& frame);

struct RestartOutcome {
  std::optional<std::string> error;
  bool reachable = false;
  std::uint16_t port = 0;
  std::uint64_t engine_generation = 0;
};
void apply_restart_result(Frame& frame, RestartOutcome outcome);

}  // namespace ardvex::desktop
