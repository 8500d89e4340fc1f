#include "app/transcription_handlers.hpp"

#include <fmt/format.h>

#include "ardvex/common/utf8.hpp"
#include "serve/chat_payloads.hpp"

namespace ardvex::desktop {
namespace {

bool transcript_current(const Desktop& desktop, std::uint64_t generation) {
  return desktop.workspace.transcript_generation == generation;
}

}  // namespace

std::string transcript_text(const std::vector<TranscriptLine>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i].shown_text();
  }
  return text;
}

void clear_transcription_results(Desktop& desktop) {
  WorkspaceState& w = desktop.workspace;
  w.transcript_lines.clear();
  w.transcript_words.clear();
  w.speaker_segments.clear();
  w.transcript_notice.reset();
  w.diarization_notice.reset();
  w.subtitle_export_error.reset();
  w.subtitle_saved_path.reset();
  w.transcript_summary.reset();
  w.transcript_chunks_done = 0;
}

void apply_transcription_chunk(Frame& frame, std::uint64_t generation,
                               const TranscriptionChunkResult& chunk) {
  if (!transcript_current(frame.state(), generation)) return;
  WorkspaceState& w = frame.state().workspace;
  w.transcript_chunks_done = chunk.chunks_done;
  if (!chunk.outcome) {
    w.transcript_lines.push_back(TranscriptLine{chunk.start, {}, chunk.index, chunk.outcome.error()});
    frame.rerender();
    return;
  }
  const bool words_before = !w.transcript_words.empty();
  const std::size_t first = w.transcript_words.size();
  for (TranscriptWord word : chunk.outcome->words) {
    word.start += chunk.start;
    word.end += chunk.start;
    w.transcript_words.push_back(std::move(word));
  }
  // The shown transcript breaks where one chunk ends and the next begins.
  if (words_before && first < w.transcript_words.size() && w.transcript_words[first].surface) {
    std::string& surface = *w.transcript_words[first].surface;
    surface = "\n" + surface;
  }
  if (const std::string& line = chunk.outcome->text; !trim_unicode_ws(line).empty())
    w.transcript_lines.push_back(TranscriptLine{chunk.start, line, std::nullopt, {}});
  frame.rerender();
}

std::optional<std::string> finish_transcription(Frame& frame, std::uint64_t generation,
                                                std::optional<std::string> decode_error,
                                                std::optional<ResponseTimings> summary) {
  if (!transcript_current(frame.state(), generation)) return std::nullopt;
  WorkspaceState& w = frame.state().workspace;
  if (decode_error) {
    // Nothing decoded is a failed run, not a valid prefix.
    w.transcript_notice =
        w.transcript_chunks_done == 0 ? "⚠ " + *decode_error : std::string(kDecodeCutShortNotice);
  }
  w.transcribing = false;
  w.transcript_summary = std::move(summary);
  frame.rerender();
  return transcript_text(w.transcript_lines);
}

std::optional<std::string> words_as_json(const Desktop& desktop, std::uint64_t generation) {
  if (!transcript_current(desktop, generation)) return std::nullopt;
  return build_word_timings_json(desktop.workspace.transcript_words);
}

void begin_diarization(Frame& frame, std::uint64_t generation) {
  if (!transcript_current(frame.state(), generation)) return;
  frame.state().workspace.diarizing = true;
  frame.rerender();
}

void finish_diarization(Frame& frame, std::uint64_t generation,
                        const std::expected<std::vector<TranscriptSegment>, std::string>& speakers) {
  if (!transcript_current(frame.state(), generation)) return;
  WorkspaceState& w = frame.state().workspace;
  w.diarizing = false;
  if (speakers) {
    w.speaker_segments = *speakers;
  } else {
    w.diarization_notice = speakers.error();
  }
  frame.rerender();
}

void cancel_transcription(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  ++w.transcript_generation;
  w.transcript_stop.request();
  w.transcribing = false;
  w.diarizing = false;
  frame.rerender();
}

void dismiss_transcription_error(Frame& frame) {
  frame.state().workspace.transcript_notice.reset();
  frame.rerender();
}

void dismiss_diarization_notice(Frame& frame) {
  frame.state().workspace.diarization_notice.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
