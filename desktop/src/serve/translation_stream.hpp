// A long translation sent as one chat stream per piece of the source text:
// the prompts of the pieces, and the adapter that joins the pieces' events
// into one stream for the UI.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/catalog_queries.hpp"
#include "serve/chat_stream.hpp"

namespace ardvex::desktop {

// Hands an event to the UI side; false once the receiving side is gone.
using ChatEventSender = std::function<bool(ChatStreamEvent)>;

struct PieceRunState {
  bool earlier_output = false;
  bool piece_started = false;  // cleared by the run before each piece
  ChatEventSender sender;
  bool receiver_gone = false;
  bool truncated_any = false;
  std::vector<ResponseTimings> timings;  // of the pieces that reported some
  bool failed = false;
};

// The sink of one piece's stream: a blank line between the output of two
// pieces, Done kept back (the run sends its own after the last piece).
void forward_translation_piece_event(PieceRunState& state, ChatStreamEvent event);

// How the prompt names the language the text goes into: "中文" into
// Chinese, else the model's own name for `target_code`, else "英语" for
// "en"; nothing for a code it cannot name, so that a run never asks for a
// language other than the one picked.
std::optional<std::string> translation_target_name(const std::optional<CatalogTranslationView>& translation,
                                                   std::string_view target_code, bool to_zh);

// One prompt per piece, in order, from the model's template or the built-in
// one. A template without "<source_text>" gets the piece after a blank line:
// a prompt never goes out without its text.
std::vector<std::string> build_translation_prompts(std::span<const std::string> pieces,
                                                   const std::optional<CatalogTranslationView>& translation,
                                                   std::string_view target_name);

}  // namespace ardvex::desktop
