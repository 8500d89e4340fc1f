// `ardvex engine`: who may reach the local engine, apart from whether it
// runs. `allow_local_access` decides whether the server publishes
// `endpoint.json` for other local applications; `expose_lan` whether it
// binds every interface. Withdrawing access deletes the handshake file at
// once (the safe direction takes effect immediately); exposure changes need
// a restart. `status` never fails on a broken configuration: it shows the
// defaults and, in text, says so.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "ardvex/common/config.hpp"
#include "ardvex/common/endpoint.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::engine_cmd {

CommandResult<> run_engine_status(bool json, std::ostream& out);
CommandResult<> run_engine_allow(bool on, std::ostream& out);
CommandResult<> run_engine_expose(bool on, std::ostream& out);

// True when the pid file names a live server of this engine.
bool serve_control_reachable();

// The pretty document of `engine status --json`, without line break.
std::string render_engine_status_json(const Config& config, const std::optional<Endpoint>& endpoint,
                                      bool serve_running);

}  // namespace ardvex::cli::engine_cmd
