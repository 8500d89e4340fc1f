// How fast a job ran: the speeds of an answer's timings, each rounded to one
// decimal (halves away from zero), and the shared finish of recognition jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ardvex/llamacpp/backend.hpp"
#include "serve/worker.hpp"

namespace ardvex::serve {

double round_one_decimal(double value);

// Speed after the first visible piece; the first token is not counted.
std::optional<double> decode_rate(uint64_t completion_tokens, uint64_t elapsed_ms,
                                  std::optional<uint64_t> first_piece_ms);
// Prompt speed; nothing when part of the prompt was reused from the cache.
std::optional<double> prefill_rate(uint64_t prompt_tokens, std::optional<uint64_t> first_piece_ms,
                                   uint64_t reused_tokens);
// Tokens per second of the whole job, 0 when no time passed.
double tokens_per_second(uint64_t tokens, double elapsed_secs);

RecognitionReply finish_recognition(const WorkerEnv& env, std::string_view message, const std::string& model,
                                    llamacpp::MultimodalOutput output, uint64_t load_ms);

}  // namespace ardvex::serve
