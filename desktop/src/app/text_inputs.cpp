#include "app/text_inputs.hpp"

#include "app/check_helpers.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {

std::optional<bool> translate_into_chinese_for(std::string_view text) {
  if (trim_unicode_ws(text).empty()) return std::nullopt;
  return !text_contains_cjk(text);
}

void set_translate_input(Frame& frame, std::string text) {
  WorkspaceState& workspace = frame.state().workspace;
  workspace.translate_input = std::move(text);
  if (workspace.translate_direction_manual) return;
  const std::optional<bool> into_chinese = translate_into_chinese_for(workspace.translate_input);
  if (!into_chinese) return;
  workspace.translate_into_chinese = *into_chinese;
  frame.rerender();
}

void set_chat_input(Frame& frame, std::string text) { frame.state().workspace.chat_input = std::move(text); }

void set_kb_search_input(Frame& frame, std::string text) { frame.state().kb.search_input = std::move(text); }

void set_models_search_input(Frame& frame, std::string text) {
  frame.state().library.models_search_input = std::move(text);
  frame.rerender();
}

}  // namespace ardvex::desktop
