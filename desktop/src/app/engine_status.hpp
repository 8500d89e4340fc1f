// The desktop's snapshot of the local engine: whether it answers and on
// which port, what it has loaded, whether it is degraded, the loaded
// model's speed, the installed models and the GPU backend it recommends.
// One background task gathers it step by step; its handler applies it only
// while no engine start, stop, restart or finished model change happened
// in between (`engine_generation`), and the installed ids only while no
// newer read was asked for (`status_sequence`).
//
// Only `serve status` says whether this profile's engine runs (its live pid
// file): the health probe follows the port it names, and no other port is
// ever probed, so another profile's engine or another program answering on
// the configured port is never taken for ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "serve/engine_queries.hpp"
#include "serve/cli_time_limits.hpp"

namespace ardvex::desktop {

class Frame;
class UpdateFrame;

inline constexpr std::chrono::milliseconds kHealthProbeTimeout{800};

struct EngineStatusSnapshot {
  // Only a status refresh asks for it; start and stop leave the offer alone.
  std::optional<std::optional<std::string>> recommended_backend;
  std::optional<std::vector<std::string>> installed_model_ids;
  std::optional<std::string> loaded_model_id;
  std::optional<std::string> load_error_model;
  Counter engine_generation = 0;
  bool reachable = false;
  std::uint16_t port = 0;  // where the engine was probed
  // The port is the one this profile's engine named, not the configured
  // port the snapshot was asked with.
  bool port_is_own = false;
  std::optional<std::uint16_t> port_taken;  // held by another program
  Counter status_sequence = 0;
  bool on_cpu = false;
  bool degraded = false;
  std::optional<double> speed;
  // A run of the program did not answer in time; the steps after it that
  // need the program were left out, since they would wait as long.
  bool unanswered = false;
  // The program is missing or answered garbage (ServeStatusView).
  std::optional<UiNotice> program_problem;
};

// Where this profile's engine listens while it runs, by `serve status`.
std::optional<std::uint16_t> own_engine_port(const ServeStatusView& status);

// Whether this profile's engine runs and answers, by `serve status` and a
// probe of the port it names; the configured port is never probed. Fills
// the snapshot's port, reachability, held port and the program's failure.
// Blocking.
void read_engine_verdict(EngineStatusSnapshot& snapshot, std::uint16_t configured_port);

// "端口 {port} 已被另一个程序占用…": the engine page's, the start's and every
// refused request's text, in the UI language.
std::string port_taken_text(std::uint16_t port);
UiNotice port_taken_notice(std::uint16_t port);
// The port-taken notice while another program holds the port and this
// profile's engine does not answer; nothing otherwise.
std::optional<UiNotice> port_taken_refusal(const EngineState& engine);
// Why a chat, translation, OCR or transcription request is not sent: the
// port is taken, the saved port is not read yet (the port shown is a guess
// nothing is sent to), or no status read has named a running engine of
// this profile; nothing while this profile's engine answers.
std::optional<std::string> engine_request_refusal(const EngineState& engine);
std::optional<UiNotice> engine_request_refusal_notice(const EngineState& engine);

// The steps after the probe, shared by the refresh, start and stop: the
// installed ids, the server's status and the loaded model's speed. Blocking.
void read_engine_details(EngineStatusSnapshot& snapshot);

// The whole refresh task. Blocking.
EngineStatusSnapshot gather_engine_status(Counter engine_generation, Counter status_sequence,
                                          std::uint16_t configured_port);

// Handlers: the refresh's result, and the result of a start or stop (which
// carry no recommendation). Both drop a stale snapshot whole.
void apply_engine_status(Frame& frame, EngineStatusSnapshot snapshot);

// Starts a refresh; returns at once. While one runs, the new one starts as
// soon as it has ended (once, however often it was asked for).
void spawn_refresh_engine_status(Frame& frame);

// The desktop's periodic refresh (not the tray's: it runs without one):
// every `interval` for as long as the frame lives, a tick skipped while a
// refresh still runs. The default interval follows the desktop's time
// scale (serve/cli_time_limits.hpp).
inline constexpr std::chrono::milliseconds kEngineStatusInterval{7950};
void start_periodic_engine_status(
    UpdateFrame& frame, std::chrono::milliseconds interval = scaled_desktop_interval(kEngineStatusInterval));

// The engine names a catalog model by its run id ("family:variant"), the
// model list by its catalog id: the list's id of what the engine names
// (unchanged when the list does not hold it).
std::string listed_model_id(const Desktop& desktop, const std::string& engine_id);

}  // namespace ardvex::desktop
