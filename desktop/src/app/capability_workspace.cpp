#include "app/capability_workspace.hpp"

#include <algorithm>

#include "app/text_inputs.hpp"
#include "app/transcription_handlers.hpp"
#include "app/update_frame.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

const ModelEntryView* pick_gate_model(std::span<const ModelEntryView> models, CapabilityKind kind) {
  const auto it = std::ranges::find_if(models, [kind](const ModelEntryView& row) {
    return capability_matches_name(kind, row.category) && !row.derived && !row.companion;
  });
  return it == models.end() ? nullptr : &*it;
}

std::string gate_model_label(std::span<const ModelEntryView> models, const std::string& model_id) {
  const auto it = std::ranges::find_if(models, [&](const ModelEntryView& row) { return row.id == model_id; });
  if (it == models.end() || it->params.empty()) return model_id;
  // Full-width parentheses belong to Chinese text; an English line takes
  // plain ones with a space before them.
  return translate_ui_key_with_args("cap.model_gate.label", {{"model", model_id}, {"params", it->params}});
}

bool open_model_gate(Desktop& desktop, CapabilityKind kind) {
  // Without a catalog model the gate still opens: it says that none is to
  // be had here and where to get one, so the press is never silent.
  desktop.library.model_gate_capability = kind;
  return pick_gate_model(desktop.library.models, kind) != nullptr;
}

void cancel_model_gate(Frame& frame) {
  LibraryState& library = frame.state().library;
  library.model_gate_capability = CapabilityKind::None;
  library.download_error.reset();
  frame.state().kb.kb_index_after_gate.reset();
  frame.rerender();
}

void dismiss_switch_error(Frame& frame) {
  EngineState& engine = frame.state().engine;
  engine.switch_notice.reset();
  engine.switch_notice_capability = CapabilityKind::None;
  frame.rerender();
}

void dismiss_restart_error(Frame& frame) {
  frame.state().engine.restart_error.reset();
  frame.rerender();
}

void clear_capability_tab(Frame& frame, CapabilityTab tab) {
  Desktop& desktop = frame.state();
  WorkspaceState& w = desktop.workspace;
  switch (tab) {
    case CapabilityTab::Translate:
      ++w.translate_generation;
      w.translating = false;
      w.translate_stop.request();
      w.translate_input.clear();
      w.translate_output.clear();
      w.translate_truncated = false;
      w.translate_timings.reset();
      break;
    case CapabilityTab::Asr:
      ++w.transcript_generation;
      w.transcribing = false;
      w.diarizing = false;
      w.transcript_stop.request();
      w.transcript_source_path.clear();
      clear_transcription_results(desktop);
      break;
    case CapabilityTab::Ocr:
      ++w.ocr_generation;
      w.ocr_busy = false;
      w.ocr_stop.request();
      w.ocr_source_path.clear();
      w.ocr_blocks.clear();
      w.ocr_markdown.clear();
      w.ocr_timings.reset();
      w.ocr_started_at.reset();
      break;
    case CapabilityTab::Search: {
      KnowledgeBaseState& kb = desktop.kb;
      ++kb.kb_search_generation;
      kb.kb_searching = false;
      kb.search_input.clear();
      kb.kb_search_hits.clear();
      kb.kb_search_query.clear();
      kb.kb_search_error.reset();
      kb.kb_search_readout.reset();
      break;
    }
    case CapabilityTab::Chat:
    case CapabilityTab::Code:
      // Conversations have their own reset (new and clear of the toolbar).
      break;
  }
  frame.rerender();
}

void toggle_translate_picker(Frame& frame) {
  bool& open = frame.state().workspace.translate_lang_picker_open;
  open = !open;
  frame.rerender();
}

void choose_translate_target(Frame& frame, std::string code) {
  WorkspaceState& w = frame.state().workspace;
  w.translate_foreign_lang = std::move(code);
  w.translate_lang_picker_open = false;
  frame.rerender();
}

void swap_translate_direction(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  w.translate_into_chinese = !w.translate_into_chinese;
  w.translate_direction_manual = true;
  frame.rerender();
}

void reset_translate_direction(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  w.translate_direction_manual = false;
  if (const auto into_chinese = translate_into_chinese_for(w.translate_input)) w.translate_into_chinese = *into_chinese;
  frame.rerender();
}

void toggle_reasoning_section(Frame& frame, const std::string& key) {
  auto& expanded = frame.state().workspace.expanded_reasoning;
  if (!expanded.erase(key)) expanded.insert(key);
  frame.rerender();
}

}  // namespace ardvex::desktop
