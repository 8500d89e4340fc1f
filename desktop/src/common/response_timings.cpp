#include "common/response_timings.hpp"

#include <cmath>

namespace ardvex::desktop {
namespace {

std::optional<double> number_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A non-negative integer, whichever integer form the value was stored in;
// floats and negative values count as missing.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Halves away from zero, as std::round does.
double round_to_tenth(double value) { return std::round(value * 10.0) / 10.0; }

bool is_positive_finite(std::optional<double> value) { return value && std::isfinite(*value) && *value > 0; }

}  // namespace

std::optional<ResponseTimings> parse_response_timings(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("timings");
  if (it == reply.end() || !it->is_object()) return std::nullopt;
  const nlohmann::json& timings = *it;
  ResponseTimings out;
  if (const auto rate = number_member(timings, "tok_per_s"); rate && std::isfinite(*rate)) out.tok_per_s = *rate;
  if (const auto rate = number_member(timings, "decode_tok_per_s"); is_positive_finite(rate))
    out.decode_tok_per_s = rate;
  out.ttft_ms = unsigned_member(timings, "ttft_ms");
  out.elapsed_ms = unsigned_member(timings, "elapsed_ms").value_or(0);
  out.load_ms = unsigned_member(timings, "load_ms").value_or(0);
  return out;
}

std::optional<ResponseTimings> summarize_transcription_chunk_stats(const std::vector<ResponseTimings>& chunks) {
  if (chunks.empty()) return std::nullopt;
  ResponseTimings out;
  out.ttft_ms = chunks.front().ttft_ms;
  double weighted_rate = 0;  // sum of seconds x tok/s
  double seconds = 0;
  double generation_all = 0;
  double covered = 0;
  double covered_weighted = 0;
  for (const ResponseTimings& chunk : chunks) {
    out.elapsed_ms += chunk.elapsed_ms;
    out.load_ms += chunk.load_ms;
    const double elapsed_s = static_cast<double>(chunk.elapsed_ms) / 1000.0;
    weighted_rate += elapsed_s * chunk.tok_per_s;
    seconds += elapsed_s;
    if (!chunk.ttft_ms) {
      generation_all += elapsed_s;
      continue;
    }
    if (*chunk.ttft_ms >= chunk.elapsed_ms) continue;
    const double generation_s = static_cast<double>(chunk.elapsed_ms - *chunk.ttft_ms) / 1000.0;
    generation_all += generation_s;
    if (is_positive_finite(chunk.decode_tok_per_s)) {
      covered += generation_s;
      covered_weighted += *chunk.decode_tok_per_s * generation_s;
    }
  }
  out.tok_per_s = seconds > 0 ? round_to_tenth(weighted_rate / seconds) : 0;
  if (covered > 0 && generation_all > 0 && covered / generation_all >= 0.5)
    out.decode_tok_per_s = round_to_tenth(covered_weighted / covered);
  return out;
}

}  // namespace ardvex::desktop
