// A recording of two synthetic voices taking turns, made with espeak-ng for
// the diarization tests. Voice 0 is loud and voice 1 quiet (about 34 dB
// apart), with silence between the lines, so the test models, which key on
// level, see voice 0 as local speaker 0 and voice 1 as local speaker 1.
// Each line's sample extent is returned, so a test knows where each voice
// talks.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ardvex::testing {

struct VoiceLine {
  std::size_t voice = 0;  // 0 loud, 1 quiet
  std::string text;
  double silence_before_seconds = 1.0;
};

struct VoiceTurn {
  std::size_t voice = 0;
  std::size_t start = 0;  // first sample of audible speech
  std::size_t end = 0;    // one past the last audible sample
};

struct TwoVoiceRecording {
  std::vector<float> samples;  // 16 kHz mono
  std::vector<VoiceTurn> turns;
};

// Speech RMS levels the voices are scaled to.
inline constexpr float kLoudVoiceRms = 0.1f;
inline constexpr float kQuietVoiceRms = 0.002f;

// Three lines (loud, quiet, loud) with a second of silence before each and
// after the last: about 16 seconds.
std::vector<VoiceLine> default_two_voice_script();

// Renders each line with its voice's espeak-ng voice, scales it to the
// voice's level and places it after its silence. `work_dir` holds the
// intermediate files.
std::expected<TwoVoiceRecording, std::string> make_two_voice_recording(const std::filesystem::path& work_dir,
                                                                       const std::vector<VoiceLine>& script,
                                                                       double trailing_silence_seconds = 1.0);

}  // namespace ardvex::testing
