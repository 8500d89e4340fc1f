#include "common/transcript_records.hpp"

#include <fmt/format.h>

namespace ardvex::desktop {

// The marker is one Chinese text in both UI languages, so that a transcript
// copied or exported reads the same; only the reason follows the language.
std::string TranscriptLine::shown_text() const {
  if (!failed_chunk) return text;
  return fmt::format("[第{}段 转写失败：{}]", std::uint64_t{*failed_chunk} + 1, failure.text());
}

}  // namespace ardvex::desktop
