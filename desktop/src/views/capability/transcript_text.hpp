// How a transcript reads on the asr tab and in its copy text: the time
// label of a segment, the copy line of a plain or a speaker segment, and
// the cutting of a long segment into paragraphs. Pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/transcript_records.hpp"

namespace ardvex::desktop {

// MM:SS below an hour, else H:MM:SS; truncated, never rounded. A negative
// or not-a-number start counts as 0.
std::string format_segment_time(float start);

// "<speaker> [MM:SS] text", one per segment.
std::vector<std::string> speaker_transcript_lines(std::span<const TranscriptSegment> segments);
// "[MM:SS] text", one per line.
std::vector<std::string> plain_transcript_lines(std::span<const TranscriptLine> lines);
// The lines joined by "\n", none after the last.
std::string join_transcript_lines(std::span<const std::string> lines);

// Paragraphs that concatenate back to `text`: cut after every line feed,
// after "!", ";", "?", "。", "！", "；", "？" once a paragraph holds 120
// characters, and after any character at 360. Never empty: an empty text
// gives one empty paragraph.
std::vector<std::string> split_transcript_paragraphs(std::string_view text);

}  // namespace ardvex::desktop
