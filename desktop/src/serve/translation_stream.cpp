#include "serve/translation_stream.hpp"

#include <algorithm>

#include "common/text_helpers.hpp"

namespace ardvex::desktop {
namespace {
constexpr std::string_view kSourceMarker = "<source_text>";
}  // namespace

std::optional<std::string> translation_target_name(const std::optional<CatalogTranslationView>& translation,
                                                   std::string_view target_code, bool to_zh) {
  if (to_zh) return "中文";
  if (translation) {
    const auto it =
        std::ranges::find_if(translation->langs, [&](const CatalogLanguage& l) { return l.code == target_code; });
    if (it != translation->langs.end() && !it->zh.empty()) return it->zh;
  }
  if (target_code == "en") return "英语";
  return std::nullopt;
}

void forward_translation_piece_event(PieceRunState& state, ChatStreamEvent event) {
  if (auto* delta = std::get_if<ChatStreamDelta>(&event)) {
    if (state.earlier_output && !state.piece_started) delta->text.insert(0, "\n\n");
    state.piece_started = true;
    state.earlier_output = true;
    if (!state.sender(std::move(event))) state.receiver_gone = true;
  } else if (auto* done = std::get_if<ChatStreamDone>(&event)) {
    if (state.receiver_gone) return;
    state.truncated_any = state.truncated_any || done->truncated;
    if (done->timings) state.timings.push_back(*done->timings);
  } else {
    state.failed = true;
    state.sender(std::move(event));
  }
}

std::vector<std::string> build_translation_prompts(std::span<const std::string> pieces,
                                                   const std::optional<CatalogTranslationView>& translation,
                                                   std::string_view target_name) {
  std::vector<std::string> prompts;
  prompts.reserve(pieces.size());
  for (const std::string& piece : pieces) {
    if (translation && !translation->prompt_zh.empty()) {
      // The target first, so that a source text holding a marker is left as typed.
      std::string prompt = replace_all(translation->prompt_zh, "<target_language>", target_name);
      if (prompt.find(kSourceMarker) == std::string::npos)
        prompt += "\n\n" + piece;
      else
        prompt = replace_all(std::move(prompt), kSourceMarker, piece);
      prompts.push_back(std::move(prompt));
    } else {
      prompts.push_back("把下面的文本翻译成" + std::string(target_name) + "，不要额外解释。\n\n" + piece);
    }
  }
  return prompts;
}

}  // namespace ardvex::desktop
