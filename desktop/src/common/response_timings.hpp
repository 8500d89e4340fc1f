// The speed readouts the engine attaches to a reply ("timings": load time,
// time to first token, token rates) and their merge over the chunks of one
// long run. Pure functions: no state, no input or output.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace ardvex::desktop {

// Never holds a non-finite float: `tok_per_s` is finite, `decode_tok_per_s`
// present only as a positive finite number.
struct ResponseTimings {
  std::optional<double> decode_tok_per_s;
  std::optional<std::uint64_t> ttft_ms;
  double tok_per_s = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t load_ms = 0;

  bool operator==(const ResponseTimings&) const = default;
};

// The "timings" object of a reply or of one streamed event; nothing when
// the member is missing or not an object. Counts accept only unsigned
// integers; unusable members take the record's defaults.
std::optional<ResponseTimings> parse_response_timings(const nlohmann::json& reply);

// One record for a run of chunks (chunk order): summed times, the first
// chunk's time to first token, rates weighted by time and rounded to 0.1.
// The decode rate only when the chunks reporting one cover at least half of
// the generation time. Nothing for an empty list.
std::optional<ResponseTimings> summarize_transcription_chunk_stats(const std::vector<ResponseTimings>& chunks);

}  // namespace ardvex::desktop
