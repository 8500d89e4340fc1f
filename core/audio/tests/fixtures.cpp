#include "fixtures.hpp"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::audio::testing {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSpeech =
    "The quick brown fox jumps over the lazy dog. Speech recognition needs clean sixteen kilohertz audio.";

fs::path find_on_path(const std::string& tool) {
  const auto path = platform::env_value("PATH").value_or("/usr/bin:/bin");
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / tool;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  throw std::runtime_error(fmt::format(
      "fixture tool '{}' is not installed (Debian package {}); the audio tests generate their input with it",
      tool, tool));
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

void run_tool(const std::string& tool, const std::vector<std::string>& args) {
  static int counter = 0;
  const fs::path errors = fs::temp_directory_path() /
                          fmt::format("ardvex-audio-tool-{}-{}.err", platform::current_pid(), counter++);
  platform::SpawnOptions options;
  options.program = find_on_path(tool);
  options.args = args;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = errors;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(fmt::format("cannot start {}: {}", tool, child.error().message()));
  const int status = child->wait();
  std::string output = read_file(errors);
  fs::remove(errors);
  if (status != 0) throw std::runtime_error(fmt::format("{} failed (status {}): {}", tool, status, output));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

WavInfo read_wav_info(const fs::path& path) {
  const std::string bytes = read_file(path);
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) {
    throw std::runtime_error("not a canonical WAV: " + path.string());
  }
  WavInfo info;
  info.channels = static_cast<std::uint16_t>(le32(bytes, 22) & 0xFFFF);
  info.rate = le32(bytes, 24);
  info.frames = le32(bytes, 40) / (2u * info.channels);
  return info;
}

AudioFixtures::AudioFixtures() : dir_("ardvex-audio-fixtures") {}

fs::path AudioFixtures::once(const std::string& name, const std::string& tool,
                             std::vector<std::string> args) {
  const fs::path out = dir() / name;
  if (!fs::exists(out)) {
    for (auto& arg : args) {
      if (arg == "{out}") arg = out.string();
    }
    run_tool(tool, args);
  }
  return out;
}

fs::path AudioFixtures::speech_wav() {
  // espeak-ng writes a streaming header; sox rewrites it as a canonical one.
  const fs::path raw = once("speech-raw.wav", "espeak-ng", {"-w", "{out}", kSpeech});
  return once("speech.wav", "sox", {raw.string(), "-b", "16", "-e", "signed-integer", "{out}"});
}

fs::path AudioFixtures::stereo_wav() {
  return once("stereo44.wav", "sox", {speech_wav().string(), "-r", "44100", "-c", "2", "{out}"});
}

fs::path AudioFixtures::mp3() {
  return once("speech.mp3", "ffmpeg",
              {"-nostdin", "-v", "error", "-i", stereo_wav().string(), "-c:a", "libmp3lame", "-b:a", "128k",
               "{out}"});
}

fs::path AudioFixtures::flac() {
  return once("speech.flac", "sox", {stereo_wav().string(), "{out}"});
}

fs::path AudioFixtures::aac_m4a() {
  return once("aac.m4a", "ffmpeg",
              {"-nostdin", "-v", "error", "-i", stereo_wav().string(), "-c:a", "aac", "-b:a", "128k",
               "-movflags", "+faststart", "{out}"});
}

fs::path AudioFixtures::aac_m4a_index_last() {
  return once(
      "aac-index-last.m4a", "ffmpeg",
      {"-nostdin", "-v", "error", "-i", stereo_wav().string(), "-c:a", "aac", "-b:a", "128k", "{out}"});
}

fs::path AudioFixtures::alac_m4a() {
  return once("alac.m4a", "ffmpeg",
              {"-nostdin", "-v", "error", "-i", stereo_wav().string(), "-c:a", "alac", "-movflags",
               "+faststart", "{out}"});
}

fs::path AudioFixtures::adts_aac() {
  return once("speech.aac", "ffmpeg",
              {"-nostdin", "-v", "error", "-i", stereo_wav().string(), "-c:a", "aac", "-b:a", "96k", "-f",
               "adts", "{out}"});
}

fs::path AudioFixtures::truncated(const fs::path& whole, double fraction, const std::string& name) {
  const std::string bytes = read_file(whole);
  const fs::path out = dir() / name;
  write_file(out, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction)));
  return out;
}

std::uint64_t AudioFixtures::expected_frames() {
  const WavInfo info = read_wav_info(stereo_wav());
  return info.frames * 16000 / info.rate;
}

}  // namespace ardvex::audio::testing
