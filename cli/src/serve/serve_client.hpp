// The serve client: how commands other than `serve` reach the local engine
// without the pid file or the admin token. A three-way raw health probe of a
// local port, a start of `ardvex serve` in the background when nothing
// listens there, and the engine's embeddings route called with the
// configured API key.
//
// Invariants: a background server is started with null standard streams and
// without ARDVEX_PARENT_PID, so it outlives the command that started it;
// embeddings come back in the order of the input texts whatever order the
// reply lists them in.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "serve/error.hpp"

namespace ardvex::cli {

enum class EngineProbeResult : uint8_t { ThisEngine = 0, AnotherProgram = 1, NothingListening = 2 };

inline constexpr std::string_view kLocalProbeRequest = "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

EngineProbeResult probe_local_engine_port(uint16_t port);
// This data root's engine runs: its pid file names a port that answers as
// this engine. Another profile's engine on the configured port does not count.
bool is_local_engine_up();

// Starts this program as `serve --port <port>` in the background.
// `failure_text` is the context of a failed start.
serve::ServeResult<platform::ChildProcess> start_background_serve(uint16_t port,
                                                                  std::string_view failure_text);
// Lets a background server go on after this process ends: the handle is
// given up without killing the child.
void release_background_serve(platform::ChildProcess child);

// This profile's engine answers on `port` (its live pid file names it),
// else one is started there when nothing listens; anything else on the
// port, another profile's engine included, fails with the held-port text.
serve::ServeResult<> ensure_local_engine_running(uint16_t port);
// The same with the waiting time given (for tests).
serve::ServeResult<> ensure_local_engine_running_within(uint16_t port, std::chrono::milliseconds limit);

struct LocalEngineAgent {
  std::chrono::seconds timeout{300};
  std::chrono::seconds connect_timeout{30};
};
LocalEngineAgent build_local_engine_agent();

struct EmbeddingResult {
  std::vector<std::vector<float>> vectors;  // in the order of the input texts
  std::optional<nlohmann::json> timings;
};

serve::ServeResult<EmbeddingResult> embed_via_local_engine(const LocalEngineAgent& agent, uint16_t port,
                                                           std::string_view model,
                                                           const std::vector<std::string>& texts);
// The same with the key given.
serve::ServeResult<EmbeddingResult> embed_via_local_engine_with_key(const LocalEngineAgent& agent,
                                                                    uint16_t port, std::string_view model,
                                                                    const std::vector<std::string>& texts,
                                                                    std::string_view key);

// Reads an embeddings reply body; the texts are the errors' own.
serve::ServeResult<EmbeddingResult> parse_embedding_reply(std::string_view body, size_t text_count);

}  // namespace ardvex::cli
