// Saving a finished transcript as a subtitle file: the user picks the
// target in a save dialog (SRT unless the name ends in ".vtt"), the cues
// come from the words, speaker labels from the diarization, and the saved
// file is shown in the file manager. A failed write is shown on the tab.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/update_frame.hpp"
#include "serve/subtitle.hpp"

namespace ardvex::desktop {

// The folder the dialog opens in: `downloads` when it exists, else the
// home folder ($HOME, else $USERPROFILE), else nothing.
std::filesystem::path subtitle_start_folder(const std::filesystem::path& downloads);
// The audio file's stem (when it has one in valid UTF-8, else "subtitle")
// and ".srt".
std::string suggested_subtitle_name(const std::string& audio_path);
// One cue per word, for words the transcript cannot be cut into cues by.
std::vector<SubtitleCue> words_to_cues(std::span<const TranscriptWord> words);
// The chosen path with ".srt" when it has no extension.
std::filesystem::path subtitle_target_path(std::filesystem::path chosen);
// WebVTT for the extension "vtt" exactly, SRT for any other.
std::string render_subtitle_file(const std::filesystem::path& target, std::span<const SubtitleCue> cues,
                                 std::span<const TranscriptSegment> speakers);

// The export action of the asr tab; nothing without words.
void export_subtitles(Frame& frame);
void dismiss_subtitle_export_error(Frame& frame);

}  // namespace ardvex::desktop
