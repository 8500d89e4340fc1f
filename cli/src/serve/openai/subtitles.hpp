// The timed lines of a transcription and their SubRip and WebVTT forms.
// Lines come from the timed words when there are any, else one line covers
// the whole recording.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serve/http/route_helpers.hpp"

namespace ardvex::http {

struct TimedLine {
  double start = 0.0;
  double end = 0.0;
  std::string text;
};

// A new line starts after a sentence end, a pause of a second or more, or
// once a line has run seven seconds.
std::vector<TimedLine> lines_from_words(const std::vector<RecognisedWord>& words);

// The words' lines, or the whole text over [0, duration] when there are no words.
std::vector<TimedLine> transcript_lines(const std::string& text, const std::vector<RecognisedWord>& words,
                                        std::optional<double> duration_secs);

std::string srt_document(const std::vector<TimedLine>& lines);
std::string vtt_document(const std::vector<TimedLine>& lines);

}  // namespace ardvex::http
