#include "two_voice_recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include "ardvex/audio/decode.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/system_info.hpp"

namespace ardvex::testing {
namespace fs = std::filesystem;

namespace {

constexpr const char* kVoices[2] = {"en-us", "en+f3"};
constexpr float kVoiceRms[2] = {kLoudVoiceRms, kQuietVoiceRms};
constexpr std::size_t kRate = 16000;

std::expected<std::vector<float>, std::string> speak(const fs::path& work_dir, std::size_t index,
                                                     const VoiceLine& line) {
  auto espeak = platform::find_program_on_path("espeak-ng");
  if (!espeak) return std::unexpected(fmt::format("espeak-ng is not on PATH: {}", espeak.error().message()));
  const fs::path wav = work_dir / fmt::format("line-{}.wav", index);
  platform::SpawnOptions options;
  options.program = *espeak;
  options.args = {"-v", kVoices[line.voice % 2], "-w", wav.string(), line.text};
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected(fmt::format("cannot start espeak-ng: {}", child.error().message()));
  if (const int status = child->wait(); status != 0) {
    return std::unexpected(fmt::format("espeak-ng exited with {}", status));
  }
  std::ifstream in(wav, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto samples = audio::decode_audio_to_f32(bytes.str(), "wav");
  if (!samples)
    return std::unexpected(fmt::format("cannot decode {}: {}", wav.string(), samples.error().context));
  return std::move(*samples);
}

// The audible extent: from the first to one past the last sample above 1%
// of the peak.
std::pair<std::size_t, std::size_t> audible_extent(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float v : samples) peak = std::max(peak, std::abs(v));
  const float floor = peak * 0.01f;
  std::size_t first = samples.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > floor) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  if (first >= last) return {0, 0};
  return {first, last};
}

}  // namespace

std::vector<VoiceLine> default_two_voice_script() {
  return {
      {0, "The quick brown fox jumps over the lazy dog near the river bank", 1.0},
      {1, "Seven silver swans swim slowly across the quiet lake today", 1.0},
      {0, "Every morning the baker opens his shop before sunrise", 1.0},
  };
}

std::expected<TwoVoiceRecording, std::string> make_two_voice_recording(const fs::path& work_dir,
                                                                       const std::vector<VoiceLine>& script,
                                                                       double trailing_silence_seconds) {
  TwoVoiceRecording recording;
  for (std::size_t i = 0; i < script.size(); ++i) {
    auto spoken = speak(work_dir, i, script[i]);
    if (!spoken) return std::unexpected(spoken.error());
    const auto [first, last] = audible_extent(*spoken);
    if (first >= last) return std::unexpected(fmt::format("espeak-ng gave silence for line {}", i));
    double energy = 0.0;
    for (std::size_t k = first; k < last; ++k) energy += double((*spoken)[k]) * double((*spoken)[k]);
    const double rms = std::sqrt(energy / static_cast<double>(last - first));
    const float gain = static_cast<float>(kVoiceRms[script[i].voice % 2] / rms);

    const auto silence = static_cast<std::size_t>(std::llround(script[i].silence_before_seconds * kRate));
    recording.samples.resize(recording.samples.size() + silence, 0.0f);
    const std::size_t offset = recording.samples.size();
    for (std::size_t k = first; k < last; ++k) {
      recording.samples.push_back(std::clamp((*spoken)[k] * gain, -1.0f, 1.0f));
    }
    recording.turns.push_back(VoiceTurn{script[i].voice, offset, recording.samples.size()});
  }
  recording.samples.resize(
      recording.samples.size() + static_cast<std::size_t>(std::llround(trailing_silence_seconds * kRate)),
      0.0f);
  return recording;
}

}  // namespace ardvex::testing
