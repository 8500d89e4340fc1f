// The records a transcription leaves in the state: the text of each chunk,
// timed words and the speaker segments of a diarized run. Times in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/ui_notice.hpp"

namespace ardvex::desktop {

struct TranscriptWord {
  std::string word;
  // The word as written in the transcript, when the engine sent one.
  std::optional<std::string> surface;
  float start = 0;
  float end = 0;

  bool operator==(const TranscriptWord&) const = default;
};

// The text of one chunk at the chunk's start, or a chunk's failure: then
// `failed_chunk` is the chunk's index and `failure` why; the line's reason
// is worded in the UI language of the moment it is shown.
struct TranscriptLine {
  float start = 0;
  std::string text;
  std::optional<std::uint32_t> failed_chunk;
  UiNotice failure;

  // What the transcript shows: the text, or the failure line.
  std::string shown_text() const;

  bool operator==(const TranscriptLine&) const = default;
};

struct TranscriptSegment {
  std::string speaker;  // empty when the reply named none
  std::string text;
  float start = 0;
  float end = 0;

  bool operator==(const TranscriptSegment&) const = default;
};

}  // namespace ardvex::desktop
