// The grammar that holds a chat job's answer to what the request asked of
// it: a call of a tool (any, or one by name) in the model's own tool-call
// markup, or the answer format's grammar the route built. Only the JSON
// tool-call dialect can be constrained; a model with another dialect is
// refused, not left free.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "serve/worker/job.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kToolChoiceUnconstrainableText =
    "tool_choice 要求调用工具，但本模型的工具调用格式无法约束（仅支持 <tool_call> 内为 JSON 的格式）";

// Empty when nothing constrains the answer. `format` is the loaded model's
// tool-call dialect, absent when its template teaches none (or it speaks harmony).
std::expected<std::string, WorkerError> answer_grammar(const ChatControls& controls,
                                                       const std::vector<nlohmann::ordered_json>& tools,
                                                       std::optional<llamacpp::ToolCallFormat> format);

}  // namespace ardvex::serve
