// Subtitles from a finished transcription: timed cues cut from the
// transcript text, speaker labels, and the SRT and WebVTT documents.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/transcript_records.hpp"

namespace ardvex::desktop {

struct SubtitleCue {
  std::string text;
  float start = 0;  // seconds
  float end = 0;
};

// "Speaker {n+1}" for an id ending in the digits n, else the id itself;
// the unknown-speaker text for an empty id.
std::string speaker_display_label(std::string_view speaker_id);

// Cues in transcript order; empty when either input is empty. A time that
// is negative or not a number counts as 0.
std::vector<SubtitleCue> build_subtitle_cues(std::span<const TranscriptWord> words, std::string_view transcript);

std::string write_srt_document(std::span<const SubtitleCue> cues, std::span<const TranscriptSegment> speakers);
std::string write_webvtt_document(std::span<const SubtitleCue> cues, std::span<const TranscriptSegment> speakers);

}  // namespace ardvex::desktop
