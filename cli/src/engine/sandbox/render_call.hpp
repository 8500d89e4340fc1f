// The crossing between a render as the engine asks for it, the records
// that carry it over the sandbox's pipes, and the renderer's own input and
// result.
#pragma once

#include <expected>
#include <vector>

#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/protocol/chat_template.hpp"
#include "ardvex/records/template_render_records.hpp"

namespace ardvex::cli::sandbox {

// The call for a request whose messages the renderer's own form of them,
// `messages`, carries.
records::RenderCall render_call_of(const llamacpp::RenderRequest& request,
                                   std::span<const protocol::ChatMessage> messages);

// The renderer's messages; images stand as empty placeholders.
std::vector<protocol::ChatMessage> chat_messages_of(const records::RenderCall& call);
// Borrows `call` and `messages`, which must outlive the input.
protocol::ChatRenderInput render_input_of(const records::RenderCall& call,
                                          std::span<const protocol::ChatMessage> messages);

records::RenderReply reply_of(const Result<protocol::RenderedChat, protocol::RenderErrc>& rendered,
                              std::optional<bool> takes_none);
std::expected<llamacpp::RenderedPrompt, llamacpp::RenderFailure> prompt_of(const records::RenderReply& reply);
// A piece of the prompt as the engine's watch takes it.
llamacpp::RenderedPrompt prompt_piece_of(const records::RenderReply& piece);

// A failure as the engine reports it: the person's text, and whether the
// request (the template's refusal, a limit) rather than the model is at fault.
llamacpp::RenderFailure engine_failure(const protocol::RenderError& error);

}  // namespace ardvex::cli::sandbox
