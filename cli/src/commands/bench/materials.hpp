// The two built-in inputs of OCR and speech benchmarks, whose bytes are part
// of the program (embedded at build time from cli/assets/bench, digests
// pinned there), and the measuring of a recording's length.
// Invariant: changing a material's bytes needs a new version here, or
// records of different work would be compared as if alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_error.hpp"

namespace ardvex::cli::bench {

struct EmbeddedMaterial {
  std::string_view name;  // "speech" or "ocr-page"
  std::uint32_t version = 0;
  std::string_view extension;  // the format, as a file's extension would name it
  std::string_view sha256;     // of `bytes`, checked when the program was built
  std::string_view bytes;
};

// "speech": about 17 seconds of Mandarin, MP3 with an ID3v2.3 tag.
const EmbeddedMaterial& builtin_speech();
// "ocr-page": a 1240 × 1754 8-bit grey PNG page, Chinese and English text
// with a title and a table.
const EmbeddedMaterial& builtin_ocr_page();

struct MeasuredAudio {
  std::string wav;  // 16 kHz mono 16-bit WAV: what the speech engine receives
  std::uint64_t audio_ms = 0;
};

// Decodes the recording (its format named by `extension`, "mp3" for the
// built-in one) to the engine's WAV and counts its length in milliseconds.
CommandResult<MeasuredAudio> measure_audio_ms(std::string_view bytes,
                                              std::optional<std::string_view> extension);

}  // namespace ardvex::cli::bench
