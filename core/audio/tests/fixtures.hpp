// Audio fixtures made at run time with Debian's espeak-ng, sox and ffmpeg in
// a private temporary folder. A missing tool fails the test that needs it,
// naming the package to install; nothing is skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/testing/temp_home.hpp"

namespace ardvex::audio::testing {

// Runs a fixture tool found on PATH; throws with the tool's error output
// when it is missing or fails.
void run_tool(const std::string& tool, const std::vector<std::string>& args);

struct WavInfo {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
};
// The format and frame count of a 16-bit PCM WAV file with a 44-byte header.
WavInfo read_wav_info(const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

class AudioFixtures {
 public:
  AudioFixtures();
  const std::filesystem::path& dir() const { return dir_.path(); }

  // espeak-ng's voice: 22,050 Hz mono, a few seconds of speech.
  std::filesystem::path speech_wav();
  // The same speech as 44.1 kHz stereo, the source of the encoded files.
  std::filesystem::path stereo_wav();
  std::filesystem::path mp3();
  std::filesystem::path flac();
  std::filesystem::path aac_m4a();  // index (moov) before the media data
  std::filesystem::path aac_m4a_index_last();
  std::filesystem::path alac_m4a();
  std::filesystem::path adts_aac();
  // The first `fraction` of a file's bytes, under a new name.
  std::filesystem::path truncated(const std::filesystem::path& whole, double fraction,
                                  const std::string& name);
  // Frames at 16 kHz that the stereo source lasts.
  std::uint64_t expected_frames();

 private:
  std::filesystem::path once(const std::string& name, const std::string& tool, std::vector<std::string> args);
  ardvex::testing::TempDir dir_;
};

}  // namespace ardvex::audio::testing
