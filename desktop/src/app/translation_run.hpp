// The translate tab's run: the direction and its same-language refusal,
// 600-character pieces with one prompt each, sent one after the other from
// a plain thread as streamed chat requests, the output growing on the UI
// thread, and a history record of a finished run. Stop and Clear close the
// request in flight, so the engine's worker is free at once; events of an
// old run are dropped by the generation.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop.hpp"
#include "serve/chat_stream.hpp"

namespace ardvex::desktop {

class Frame;

inline constexpr std::size_t kTranslationPieceChars = 600;

// The language list and prompt of the catalog's translate row (the model
// its gate offers), for every model that translates; null when the
// catalog has none.
const CatalogTranslationView* translation_meta(const Desktop& desktop);
// The name of `code` in the UI language; the code itself when the list
// does not hold it.
std::string language_display_name(const CatalogTranslationView& meta, std::string_view code);

// Whether a text is already in the language a fixed direction asks for.
bool already_in_target_language(std::string_view text, bool into_chinese, std::string_view foreign_code);

// What the run keeps on the UI thread; the thread only reads `stop`.
struct TranslationRun {
  Counter generation = 0;
  std::string model;
  std::string source;
  std::string foreign_code;
  bool into_chinese = false;
  std::string full_text;
  bool error_seen = false;
  bool truncated = false;
  std::optional<ResponseTimings> timings;
  std::shared_ptr<std::atomic<bool>> stop;
};

void start_translation(Frame& frame);
// The stream handlers: a piece, the end or a failure of the current run.
void apply_translation_event(Frame& frame, TranslationRun& run, ChatStreamEvent event);
void finish_translation(Frame& frame, TranslationRun& run);
void stop_translation(Frame& frame);

}  // namespace ardvex::desktop
