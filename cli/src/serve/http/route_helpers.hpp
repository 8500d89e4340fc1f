// Small conversions the runner's routes share: the model name reported back,
// the created time, upload extensions, tool definitions and tool-call lists
// in the chat form, the vision check made before any picture is decoded, the
// granularity check of transcriptions, and the joining
// of recognised words into text. JSON built here keeps its members in
// ascending name order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"
#include "engine/resolution/directory.hpp"
#include "nlohmann/json.hpp"
#include "serve/http/api_state.hpp"

namespace ardvex::http {

// The catalog run id "family:variant" of a known model; otherwise the name,
// a file's bytes that are not UTF-8 escaped as the model list shows them.
std::string canonical_model_id(const serve::ModelDirectory& directory, std::string_view requested);

// The name a streamed answer gives its model in every event: the serving
// model the job's first item names, as the whole answer names it.
std::string streamed_model_name(const serve::ModelDirectory& directory, const serve::ChatEvent& first,
                                const std::optional<std::string>& requested);

// The refusal a request with pictures meets when the model that will serve
// it cannot see them; asked before the pictures are decoded, so that refusal
// costs no decoding.
std::optional<std::string> image_ability_refusal(const ApiState& state,
                                                 const std::optional<std::string>& model);

// A request's `top_k` as the sampler takes it (beyond 2^31 - 1 the whole
// vocabulary is a top-k anyway).
std::optional<int32_t> request_top_k(const std::optional<uint64_t>& top_k);

// An answer's own id: `prefix` and 32 random hex digits, so that clients
// that merge messages by id never take two answers for one.
std::string new_answer_id(std::string_view prefix);

// Whole seconds since the Unix epoch; 0 before it.
uint64_t unix_now_secs();

// Lower-case extension of the final path component; empty for a name ending in ".".
std::optional<std::string> upload_extension(const std::optional<std::string>& file_name);

// Anthropic- or Responses-style tool definitions in the chat form; the schema
// is read from `schema_member`.
std::vector<nlohmann::ordered_json> tools_to_function_tools(const std::vector<nlohmann::ordered_json>& tools,
                                                            std::string_view schema_member);

nlohmann::json tool_calls_to_json(const std::vector<protocol::ParsedToolCall>& calls);

bool wants_granularity(const std::optional<std::string>& response_format,
                       const std::vector<std::string>& granularities, std::string_view name);

using RecognisedWord = llamacpp::TranscriptWord;

// Letters and digits of any script (and the apostrophe), but not CJK ideographs.
bool is_word_char(char32_t c);
void append_word_text(std::string& text, const RecognisedWord& word);
std::string segment_text_from_word(const RecognisedWord& word);

}  // namespace ardvex::http
