// The control client of `ardvex serve stop|restart|sleep|status|load|sched`:
// a short-lived process that finds the running front server through
// `serve.pid`, drives it with raw admin requests, prints one outcome and
// ends. The desktop parses the texts and JSON of `status` and `load`, so
// they are an interface.
//
// Only a live pid file of this data root makes a listener this profile's
// engine: without one, whatever holds the configured port (another profile's
// engine, another program) is reported as such and never driven.
//
// Invariants: `status` and `sched` never fail; `stop` fails only when
// another program holds the port; `stop` removes the pid file only once the
// server no longer answers; `restart` reports success only when the server
// it started itself answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "ardvex/common/system_memory.hpp"
#include "ardvex/records/command_output.hpp"
#include "serve/error.hpp"
#include "serve/pidfile.hpp"

namespace ardvex::serve {

struct ServeSubcommand {
  enum class Kind : uint8_t { Stop, Restart, Sleep, Status, Load, Sched };
  Kind kind = Kind::Status;
  bool json = false;  // status, sched
  std::string model;  // load
};

inline constexpr uint16_t kDefaultServePort = 11520;

ServeResult<> run_serve_control_command(const ServeSubcommand& command);

uint16_t configured_serve_port();
ServeResult<PidInfo> require_live_pidfile();
// "端口 {} 被另一个程序占用（不是当前 profile 的 ardvex 引擎）；…": what every
// command that needs this profile's engine says when something else holds
// its port.
std::string port_held_elsewhere_text(uint16_t port);
// (running, port): the live pid file's port, else (false, the configured one).
std::pair<bool, uint16_t> locate_running_serve();
ServeResult<bool> request_endpoint_rebroadcast();

ServeResult<> stop_serve_engine(std::ostream& out);
ServeResult<> restart_serve_engine(std::ostream& out);
ServeResult<> sleep_serve_engine(std::ostream& out);
void print_serve_status(bool json, std::ostream& out);
ServeResult<> load_serve_model(std::string_view model, std::ostream& out);
void print_sched_status(bool json, std::ostream& out);

// What `status` shows, by situation.
using StatusView = records::ServeStatus;
// The view of an answered /admin/status body.
StatusView status_view_from_reply(uint16_t port, std::string_view body);
std::string render_serve_status(const StatusView& view, bool json);

std::string render_sched_status(bool json, bool running, const nlohmann::json& current,
                                std::optional<uint64_t> queue_len, std::optional<std::string> loading);

std::string model_switch_failure_text();
std::string model_switch_failure_text_with(std::optional<platform::SystemMemory> memory);

}  // namespace ardvex::serve
