// The local engine as the `kb` commands use it: the port of the server that
// runs for this data root, else the configured port with a server started
// there in the background when nothing answers, and its embeddings route.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/command_error.hpp"
#include "serve/error.hpp"
#include "serve/serve_client.hpp"

namespace ardvex::cli::kb_cmd {

struct KbEngine {
  uint16_t port = 0;
  LocalEngineAgent agent;
};

// Finds the running engine (else reads serve_port and makes sure the engine
// answers there), builds the agent.
CommandResult<KbEngine> connect_kb_engine();

}  // namespace ardvex::cli::kb_cmd
