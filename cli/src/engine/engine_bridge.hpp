// The crossing between the chat records that `run` and the server's worker
// share and the engine binding's own: messages, generation settings,
// tool-call formats, and the template renderer the llama.cpp cell calls back
// into.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/protocol/chat_message.hpp"
#include "ardvex/protocol/tool_calls.hpp"
#include "engine/resolution/params.hpp"
#include "engine/sandbox/template_sandbox.hpp"

namespace ardvex::cli {

// A chat job's template choices: the request's tool definitions and the
// thinking switch (absent: the template's default).
struct TemplateOptions {
  std::vector<nlohmann::ordered_json> tools;  // members in the client's order
  std::optional<bool> enable_thinking;
};

// Tool calls travel through the engine as [{"arguments","id","name"}, ...].
std::vector<llamacpp::ChatMessage> to_engine_messages(const std::vector<protocol::ChatMessage>& messages);
std::vector<protocol::ChatMessage> from_engine_messages(const std::vector<llamacpp::ChatMessage>& messages);

llamacpp::GenerationParams to_engine_params(const resolution::GenerationParams& params);
llamacpp::ChatOptions to_engine_options(const TemplateOptions& options);

std::optional<protocol::ToolCallFormat> to_protocol_format(std::optional<llamacpp::ToolCallFormat> format);
std::optional<llamacpp::ToolCallFormat> to_engine_format(std::optional<protocol::ToolCallFormat> format);

// Renders through the model's own template in `renderer`'s sandbox child.
llamacpp::ChatTemplateSeam protocol_template_seam(std::shared_ptr<sandbox::TemplateSandbox> renderer);
// The same in a sandbox child of its own, for a command that loads one model.
llamacpp::ChatTemplateSeam protocol_template_seam();

}  // namespace ardvex::cli
