#include "app/translation_run.hpp"

#include <QPointer>
#include <algorithm>
#include <thread>

#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "app/capability_workspace.hpp"
#include "app/model_routing.hpp"
#include "app/text_inputs.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/history_recorders.hpp"
#include "serve/translation_chunks.hpp"
#include "serve/translation_stream.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

const ModelEntryView* entry_with_id(const Desktop& desktop, const std::string& id) {
  const auto& models = desktop.library.models;
  const auto it = std::ranges::find_if(models, [&](const ModelEntryView& e) { return e.id == id; });
  return it == models.end() ? nullptr : &*it;
}

void show_refusal(WorkspaceState& w, std::string text) {
  w.translate_output = std::move(text);
  w.translate_truncated = false;
  w.translate_timings.reset();
}

struct TranslationJob {
  std::uint16_t port = 0;
  std::string model;
  std::vector<std::string> prompts;
  // The engine on the port is not known to be ours: nothing is sent, the
  // output says why.
  std::optional<std::string> refused;
};

// The thread: one streamed request per prompt, stopping at the first
// failure or once the UI side has let go of the run.
void run_translation_thread(QPointer<UpdateFrame> frame, TranslationJob job, std::shared_ptr<TranslationRun> run) {
  const std::shared_ptr<std::atomic<bool>> stop = run->stop;
  const auto post = [frame, run](ChatStreamEvent event) {
    post_to_frame(frame, [run, event = std::move(event)](Frame& f) mutable {
      apply_translation_event(f, *run, std::move(event));
    });
  };
  if (job.refused) {
    post(ChatStreamError{std::move(*job.refused)});
    post_to_frame(frame, [run](Frame& f) { finish_translation(f, *run); });
    return;
  }
  PieceRunState pieces;
  pieces.sender = [&](ChatStreamEvent event) {
    if (stop->load()) return false;
    post(std::move(event));
    return true;
  };
  for (const std::string& prompt : job.prompts) {
    pieces.piece_started = false;
    ChatStreamCall call{job.model, {{ChatRole::User, prompt}}, std::nullopt, stop.get()};
    stream_chat_completion_at(job.port, call,
                              [&](ChatStreamEvent event) { forward_translation_piece_event(pieces, std::move(event)); });
    if (pieces.failed || pieces.receiver_gone || stop->load()) break;
  }
  if (!pieces.failed && !pieces.receiver_gone && !stop->load())
    post(ChatStreamDone{summarize_transcription_chunk_stats(pieces.timings), std::nullopt, pieces.truncated_any});
  post_to_frame(frame, [run](Frame& f) { finish_translation(f, *run); });
}

}  // namespace

const CatalogTranslationView* translation_meta(const Desktop& desktop) {
  const ModelEntryView* row = pick_gate_model(desktop.library.models, CapabilityKind::Translate);
  if (!row) return nullptr;
  const ModelEntryView* first = entry_with_id(desktop, row->id);
  return first && first->translation ? &*first->translation : nullptr;
}

std::string language_display_name(const CatalogTranslationView& meta, std::string_view code) {
  const auto it = std::ranges::find_if(meta.langs, [&](const CatalogLanguage& l) { return l.code == code; });
  if (it == meta.langs.end()) return std::string(code);
  return UI_LANG_ENGLISH.load() ? it->en : it->zh;
}

bool already_in_target_language(std::string_view text, bool into_chinese, std::string_view foreign_code) {
  if (into_chinese) {
    const bool has_chinese = translate_into_chinese_for(text) == false;
    return has_chinese && std::ranges::none_of(text, is_ascii_letter);
  }
  if (foreign_code != "en") return false;
  const bool all_ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return all_ascii && std::ranges::any_of(text, is_ascii_letter);
}

void start_translation(Frame& frame) {
  Desktop& desktop = frame.state();
  WorkspaceState& w = desktop.workspace;
  if (w.translating) return;
  if (!capability_has_model(desktop, CapabilityKind::Translate)) {
    open_model_gate(desktop, CapabilityKind::Translate);
    frame.rerender();
    return;
  }
  const std::string text = w.translate_input;
  if (trim_unicode_ws(text).empty()) return;
  if (!w.translate_direction_manual) w.translate_into_chinese = translate_into_chinese_for(text).value_or(true);
  if (already_in_target_language(text, w.translate_into_chinese, w.translate_foreign_lang)) {
    show_refusal(w, std::string(translate_ui_key("cap.translate.same_lang")));
    frame.rerender();
    return;
  }
  const std::string model = model_for_capability(desktop, CapabilityKind::Translate);
  // The catalog's translate row gives the languages and the prompt, whichever
  // model runs: imported and tuned ones carry neither.
  const CatalogTranslationView* row_meta = translation_meta(desktop);
  const std::optional<CatalogTranslationView> meta =
      row_meta ? std::optional<CatalogTranslationView>(*row_meta) : std::nullopt;
  const std::optional<std::string> target =
      translation_target_name(meta, w.translate_foreign_lang, w.translate_into_chinese);
  if (!target) {
    // A target kept from another list: back to English, said once, so the
    // next press translates.
    const std::string dropped = std::exchange(w.translate_foreign_lang, "en");
    w.translate_lang_picker_open = false;
    show_refusal(w, "⚠ " + translate_ui_key_with_args("cap.translate.lang_reset", {{"lang", dropped}}));
    frame.rerender();
    return;
  }
  const std::vector<std::string> pieces = split_translation_text(text, kTranslationPieceChars);

  w.translating = true;
  w.translate_truncated = false;
  ++w.translate_generation;
  w.translate_output.clear();
  w.translate_timings.reset();
  frame.rerender();

  auto run = std::make_shared<TranslationRun>();
  run->generation = w.translate_generation;
  run->model = model;
  run->source = text;
  run->foreign_code = w.translate_foreign_lang;
  run->into_chinese = w.translate_into_chinese;
  run->stop = w.translate_stop.arm();
  TranslationJob job{desktop.engine.engine_port, model, build_translation_prompts(pieces, meta, *target),
                     engine_request_refusal(desktop.engine)};
  std::thread(run_translation_thread, QPointer<UpdateFrame>(&frame.owner()), std::move(job), std::move(run))
      .detach();
}

void apply_translation_event(Frame& frame, TranslationRun& run, ChatStreamEvent event) {
  WorkspaceState& w = frame.state().workspace;
  if (!w.translating || w.translate_generation != run.generation) {
    // Let go of the run: its thread sends nothing more.
    run.stop->store(true);
    return;
  }
  if (auto* delta = std::get_if<ChatStreamDelta>(&event)) {
    run.full_text += delta->text;
    w.translate_output += delta->text;
    frame.rerender();
  } else if (auto* done = std::get_if<ChatStreamDone>(&event)) {
    run.truncated = done->truncated;
    run.timings = done->timings;
  } else {
    run.error_seen = true;
    const std::string line = "⚠ " + std::get<ChatStreamError>(event).message;
    if (run.full_text.empty())
      w.translate_output = line;
    else
      w.translate_output += "\n" + line;
    frame.rerender();
  }
}

void finish_translation(Frame& frame, TranslationRun& run) {
  WorkspaceState& w = frame.state().workspace;
  if (w.translate_generation != run.generation) return;
  w.translating = false;
  w.translate_truncated = run.truncated && !run.error_seen;
  w.translate_timings = run.error_seen ? std::nullopt : run.timings;
  frame.rerender();
  if (run.error_seen || trim_unicode_ws(run.full_text).empty()) return;
  run_in_background(
      frame.owner(),
      [model = run.model, source = run.source, text = run.full_text, to_zh = run.into_chinese,
       code = run.foreign_code] {
        record_translation_history(model, source, text, to_zh, code);
        return true;
      },
      [](Frame&, bool) {});
}

void stop_translation(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  ++w.translate_generation;
  w.translating = false;
  w.translate_stop.request();
  frame.rerender();
}

}  // namespace ardvex::desktop
