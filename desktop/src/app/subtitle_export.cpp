#include "app/subtitle_export.hpp"

#include "app/background.hpp"
#include "app/file_filters.hpp"
#include "app/transcription_handlers.hpp"
#include "ardvex/common/ascii.hpp"
#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/chat_payloads.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Why the file was not written, or nothing. Into a folder that exists only:
// a name typed after the suggested one ("hello.srt/x") would otherwise make
// folders nobody asked for.
std::optional<std::string> write_subtitle_file(const fs::path& target, const std::string& text) {
  const fs::path folder = target.parent_path();
  if (!is_folder(folder))
    return translate_ui_key_with_args("subtitle.no_folder", {{"dir", to_valid_utf8(folder.native())}});
  auto written = write_file_atomically(target, text);
  if (!written) return written.error().context;
  return std::nullopt;
}

void save_subtitles(Frame& frame, const std::vector<SubtitleCue>& cues, const DialogChoice& choice) {
  if (choice.empty()) return;
  const fs::path target = subtitle_target_path(choice.front());
  // The speakers held when the dialog closes: a speaker pass that finished
  // while it was open is included.
  std::string text = render_subtitle_file(target, cues, frame.state().workspace.speaker_segments);
  const Counter generation = frame.state().workspace.transcript_generation;
  run_in_background(
      frame.owner(), [target, text = std::move(text)] { return write_subtitle_file(target, text); },
      [target, generation](Frame& f, std::optional<std::string> unwritten) {
        // A transcript started or cleared since then has its own outcome row.
        if (f.state().workspace.transcript_generation != generation) {
          if (!unwritten) f.host().reveal(target);
          return;
        }
        if (unwritten) {
          f.state().workspace.subtitle_export_error =
              translate_ui_key_with_args("subtitle.write_failed", {{"e", *unwritten}});
          f.rerender();
          return;
        }
        f.state().workspace.subtitle_saved_path = target.string();
        f.rerender();
        f.host().reveal(target);
      });
}

}  // namespace

fs::path subtitle_start_folder(const fs::path& downloads) {
  if (is_folder(downloads)) return downloads;
  if (auto home = platform::env_nonempty("HOME")) return *home;
  if (auto profile = platform::env_nonempty("USERPROFILE")) return *profile;
  return {};
}

std::string suggested_subtitle_name(const std::string& audio_path) {
  const std::string stem = fs::path(audio_path).stem().string();
  return (stem.empty() || !is_valid_utf8(stem) ? std::string("subtitle") : stem) + ".srt";
}

std::vector<SubtitleCue> words_to_cues(std::span<const TranscriptWord> words) {
  std::vector<SubtitleCue> cues;
  cues.reserve(words.size());
  for (const TranscriptWord& word : words_for_subtitles(words))
    cues.push_back({word.word, word.start, word.end});
  return cues;
}

fs::path subtitle_target_path(fs::path chosen) {
  if (!chosen.has_extension()) chosen += ".srt";
  return chosen;
}

std::string render_subtitle_file(const fs::path& target, std::span<const SubtitleCue> cues,
                                 std::span<const TranscriptSegment> speakers) {
  // Names typed on a system that shows extensions in capitals count too.
  return equals_ignore_ascii_case(target.extension().string(), ".vtt") ? write_webvtt_document(cues, speakers)
                                                                       : write_srt_document(cues, speakers);
}

void export_subtitles(Frame& frame) {
  const WorkspaceState& w = frame.state().workspace;
  if (w.transcript_words.empty()) return;
  std::vector<SubtitleCue> cues =
      build_subtitle_cues(w.transcript_words, transcript_text(w.transcript_lines));
  if (cues.empty()) cues = words_to_cues(w.transcript_words);
  DialogRequest request;
  request.kind = DialogRequest::Kind::SaveFile;
  request.title = dialog_title("cap.asr.export_srt");
  request.filter = file_dialog_filter(PickedFileKind::Subtitles);
  request.folder = subtitle_start_folder(frame.host().downloads_dir());
  request.suggested_name = to_qstring(suggested_subtitle_name(w.transcript_source_path));
  request.default_suffix = QStringLiteral("srt");
  frame.state().workspace.subtitle_export_error.reset();
  frame.state().workspace.subtitle_saved_path.reset();
  frame.rerender();
  request_dialog(frame, request, [cues = std::move(cues)](Frame& f, DialogChoice choice) {
    save_subtitles(f, cues, choice);
  });
}

void dismiss_subtitle_export_error(Frame& frame) {
  frame.state().workspace.subtitle_export_error.reset();
  frame.state().workspace.subtitle_saved_path.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
