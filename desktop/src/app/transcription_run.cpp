#include "app/transcription_run.hpp"

#include <QPointer>
#include <thread>

#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "app/capability_workspace.hpp"
#include "app/file_filters.hpp"
#include "app/model_download.hpp"
#include "app/model_routing.hpp"
#include "app/model_switch.hpp"
#include "app/params_operations.hpp"
#include "app/transcription_handlers.hpp"
#include "ardvex/audio/decode.hpp"
#include "ardvex/audio/split.hpp"
#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/history_recorders.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

// A busy OCR run delays the next chunk, once per run, by at most this.
constexpr std::chrono::seconds kOcrWaitLimit{30};
constexpr std::chrono::milliseconds kOcrWaitStep{200};

struct RunTicket {
  QPointer<UpdateFrame> frame;
  std::uint64_t generation = 0;
  std::filesystem::path path;
  TranscriptionSettings settings;
  UploadTarget target;
  std::shared_ptr<std::atomic<bool>> stop;
};

const ModelEntryView* find_model_entry(const Desktop& desktop, const std::string& id) {
  for (const ModelEntryView& entry : desktop.library.models)
    if (equals_ignore_ascii_case(entry.id, id)) return &entry;
  return nullptr;
}

std::optional<std::string> biasing_context(const Desktop& desktop, const std::string& model) {
  const ModelEntryView* entry = find_model_entry(desktop, model);
  if (entry == nullptr || !entry->biasing) return std::nullopt;
  const auto it = desktop.settings.biasing.find(model);
  if (it == desktop.settings.biasing.end() || !it->second) return std::nullopt;
  const std::string_view hotwords = trim_unicode_ws(desktop.settings.hotwords);
  if (hotwords.empty()) return std::nullopt;
  return std::string(hotwords);
}

// Waits while an OCR run keeps the engine busy; false when the run was
// replaced or stopped meanwhile.
bool wait_for_ocr(const RunTicket& run, bool& wait_used) {
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
  for (;;) {
    const auto state = read_frame(run.frame, [](const Desktop& d) {
      return std::pair(d.workspace.transcript_generation, d.workspace.ocr_busy);
    });
    if (!state || state->first != run.generation) return false;
    if (!state->second || wait_used) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_since) waiting_since = now;
    if (now - *waiting_since >= kOcrWaitLimit) {
      wait_used = true;
      return true;
    }
    std::this_thread::sleep_for(kOcrWaitStep);
  }
}

void fail_run(const RunTicket& run, std::string message) {
  post_to_frame(run.frame, [generation = run.generation, message = std::move(message)](Frame& f) {
    apply_if_current(
        f, [](const Desktop& d) { return d.workspace.transcript_generation; }, generation,
        [&](Frame& g) {
          g.state().workspace.transcribing = false;
          g.state().workspace.transcript_notice = "⚠ " + message;
          g.rerender();
        });
  });
}

// The speaker pass over the whole file, after the transcript.
void diarize_run(const RunTicket& run) {
  const auto words = read_frame(
      run.frame, [generation = run.generation](const Desktop& d) { return words_as_json(d, generation); });
  if (!words || !*words) return;
  std::expected<std::vector<TranscriptSegment>, std::string> speakers;
  if (auto wav = audio::decode_audio_file_to_wav_bytes(run.path)) {
    speakers = diarize_audio(run.settings.model, *wav, **words, run.target);
  } else {
    speakers = std::unexpected(wav.error().context);
  }
  if (run.stop->load()) return;
  post_to_frame(run.frame, [generation = run.generation, speakers = std::move(speakers)](Frame& f) {
    finish_diarization(f, generation, speakers);
  });
}

void run_transcription(const RunTicket& run) {
  const std::uint32_t target = run.settings.word_timestamps ? kChunkSecondsWithWords : kChunkSeconds;
  auto splitter = audio::open_audio_splitter(run.path, target, kCutSearchSeconds);
  if (!splitter) return fail_run(run, splitter.error().context);

  const TranscriptionOptions options{run.settings.model, run.settings.word_timestamps, run.settings.punctuate,
                                     run.settings.context};
  std::vector<ResponseTimings> chunk_timings;
  std::uint64_t chunk_count = 0;
  std::uint64_t transcribed_count = 0;
  bool ocr_wait_used = false;
  for (;;) {
    if (!wait_for_ocr(run, ocr_wait_used)) return;
    auto chunk = audio::next_audio_chunk(*splitter);
    if (!chunk) break;
    auto outcome = transcribe_samples(chunk->samples, options, run.target);
    if (run.stop->load()) return;
    ++chunk_count;
    if (outcome) {
      ++transcribed_count;
      chunk_timings.insert(chunk_timings.end(), outcome->timings.begin(), outcome->timings.end());
    }
    post_to_frame(run.frame, [generation = run.generation,
                              result = TranscriptionChunkResult{chunk->index, chunk_count, chunk->start,
                                                                std::move(outcome)}](Frame& f) {
      apply_transcription_chunk(f, generation, result);
    });
  }

  // With no chunk transcribed the lines are only failure marks: there is
  // nobody to tell apart, and no notice about speakers or words.
  const bool speakers_wanted = run.settings.diarize && transcribed_count > 0;
  // Queued after the last chunk, so the read below sees the finished run.
  // The speaker pass shows as running from the same update, so the export
  // is never offered in between.
  post_to_frame(run.frame, [generation = run.generation, decode_error = audio::take_splitter_error(*splitter),
                            summary = summarize_transcription_chunk_stats(chunk_timings),
                            diarize = speakers_wanted](Frame& f) {
    const auto text = finish_transcription(f, generation, decode_error, summary);
    if (diarize && text) begin_diarization(f, generation);
  });
  const auto transcript = read_frame(run.frame, [generation = run.generation](const Desktop& d) {
    std::optional<std::string> text;
    if (d.workspace.transcript_generation == generation) text = transcript_text(d.workspace.transcript_lines);
    return text;
  });
  if (!transcript || !*transcript || transcribed_count == 0) return;
  const auto without_words = read_frame(run.frame, [generation = run.generation](const Desktop& d) {
    return d.workspace.transcript_generation == generation && d.workspace.transcript_words.empty();
  });
  if (run.settings.aligner_missing && without_words.value_or(false)) {
    // Say why words and speakers are missing rather than leave them out silently.
    post_to_frame(run.frame, [generation = run.generation](Frame& f) {
      finish_diarization(f, generation, std::unexpected(std::string(translate_ui_key("cap.asr.no_aligner"))));
    });
  } else if (run.settings.diarize) {
    diarize_run(run);
  }
  if (!trim_unicode_ws(**transcript).empty()) {
    append_desktop_history_record("asr", "audio", "transcript", run.settings.model, run.path, **transcript);
  }
}

void on_audio_picked(Frame& frame, const TranscriptionSettings& settings, const DialogChoice& choice) {
  WorkspaceState& w = frame.state().workspace;
  if (choice.empty()) {
    w.transcribing = false;
    frame.rerender();
    return;
  }
  RunTicket run{&frame.owner(),
                ++w.transcript_generation,
                choice.front(),
                settings,
                UploadTarget{frame.state().engine.engine_port, nullptr,
                             engine_request_refusal_notice(frame.state().engine)},
                w.transcript_stop.arm()};
  run.target.stop = run.stop.get();
  w.transcript_source_path = run.path.string();
  clear_transcription_results(frame.state());
  w.transcribing = true;
  w.diarizing = false;
  frame.rerender();
  frame.owner().work().start_long([run = std::move(run)] { run_transcription(run); });
}

}  // namespace

TranscriptionSettings transcription_settings(const Desktop& desktop) {
  TranscriptionSettings settings;
  settings.model = model_for_capability(desktop, CapabilityKind::Asr);
  settings.diarize = model_diarization_enabled(desktop, settings.model);
  settings.word_timestamps = model_word_timestamps_enabled(desktop, settings.model) || settings.diarize;
  settings.punctuate = model_punctuation_enabled(desktop, settings.model);
  settings.context = biasing_context(desktop, settings.model);
  return settings;
}

DialogRequest audio_file_request() {
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFile;
  request.title = dialog_title("cap.asr.btn");
  request.filter = file_dialog_filter(PickedFileKind::Audio);
  return request;
}

void start_transcription(Frame& frame) {
  Desktop& d = frame.state();
  if (d.workspace.transcribing) return;
  if (!capability_has_model(d, CapabilityKind::Asr)) {
    open_model_gate(d, CapabilityKind::Asr);
    frame.rerender();
    return;
  }
  d.workspace.transcribing = true;
  start_sched_poll(frame);
  frame.rerender();
  TranscriptionSettings settings = transcription_settings(d);
  if (settings.word_timestamps) {
    const auto aligner = find_installed_companion_model(d.library.models, settings.model);
    if (aligner && !d.library.installed_model_ids.contains(*aligner)) {
      settings.aligner_missing = true;
      start_model_download(frame, *aligner);
    }
  }
  request_dialog(frame, audio_file_request(),
                 [settings](Frame& f, DialogChoice choice) { on_audio_picked(f, settings, choice); });
}

}  // namespace ardvex::desktop
