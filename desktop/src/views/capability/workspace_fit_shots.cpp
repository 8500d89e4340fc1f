// Screenshot rows of the workspace's boxes under pressure: a long paste in
// the translate source and in the chat composer, and a chat with the
// engine-off notice and the gate in the smallest window.
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

// About 1,500 characters, as pasted from a document.
std::string pasted_text() {
  const bool en = UI_LANG_ENGLISH.load();
  std::string text;
  for (int i = 1; i <= 12; ++i) {
    text += en ? "Paragraph " + std::to_string(i) +
                     ": local models keep every word on this machine, and long texts are read piece by piece. "
               : "第 " + std::to_string(i) + " 段：本地模型把每个字都留在这台电脑上，长文本会一段一段地读取和翻译。";
    if (i % 4 == 0) text += "\n";
  }
  return text;
}

void with_models(Frame& frame) {
  signed_in_shot(frame);
  ModelEntryView translate{.id = "hy-mt-1.8b", .family = "Hunyuan-MT", .category = "translate", .params = "1.8B"};
  translate.translation = CatalogTranslationView{
      "把下面的文本翻译成<target_language>，不要额外解释。\n\n<source_text>",
      {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}}};
  frame.state().library.models = {translate,
                                  {.id = "qwen3-1.7b", .family = "Qwen3", .category = "chat", .params = "1.7B"}};
  frame.state().library.installed_model_ids = {"hy-mt-1.8b", "qwen3-1.7b"};
  frame.state().engine.engine_reachable = true;
}

void translate_pasted_shot(Frame& frame) {
  with_models(frame);
  frame.state().workspace.translate_input = pasted_text();
}

void chat_pasted_shot(Frame& frame) {
  with_models(frame);
  frame.state().workspace.chat_input = pasted_text();
}

void chat_notices_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models = {{.id = "qwen3-1.7b", .family = "Qwen3", .category = "chat", .params = "1.7B"}};
  frame.state().library.model_gate_capability = CapabilityKind::Chat;
  EngineState& engine = frame.state().engine;
  engine.status_known = true;
  engine.engine_port = 11520;
  engine.port_taken = 11520;
  frame.state().workspace.chat_input = "hi";
}

const RegisterShots kWorkspaceFitShots{{
    {.name = "cap-translate-pasted",
     .page = DesktopPage::capability(CapabilityTab::Translate),
     .state = translate_pasted_shot},
    {.name = "cap-chat-pasted", .page = DesktopPage::capability(CapabilityTab::Chat), .state = chat_pasted_shot},
    {.name = "cap-chat-notices-small-window",
     .page = DesktopPage::capability(CapabilityTab::Chat),
     .state = chat_notices_shot,
     // Asked smaller than the window allows: it opens at its least size.
     .width = 640,
     .height = 480},
}};

}  // namespace

}  // namespace ardvex::desktop
