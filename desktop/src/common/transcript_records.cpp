#include "common/transcript_records.hpp"

#include "ui/ui_text.hpp"

namespace ardvex::desktop {

std::string TranscriptLine::shown_text() const {
  if (!failed_chunk) return text;
  return translate_ui_key_with_args("cap.asr.chunk_failed",
                                    {{"n", std::to_string(std::uint64_t{*failed_chunk} + 1)}, {"error", failure.text()}});
}

}  // namespace ardvex::desktop
