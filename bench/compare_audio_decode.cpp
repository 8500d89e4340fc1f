// Decoding speed of a 10-minute MP3 and M4A (AAC) recording to 16 kHz mono
// floats: decode_audio_to_f32 on the file's bytes against
// `ffmpeg -i <file> -ar 16000 -ac 1 -f f32le -` on the same file, its
// output thrown away. The recordings are generated with ffmpeg first.
// Run: build/bin/compare_audio_decode [minutes=10] [rounds=3]
// Prints the best of the rounds for each and the ratio ardvex / ffmpeg.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ardvex/audio/decode.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/random_id.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int run_ffmpeg(const std::vector<std::string>& args) {
  ardvex::platform::SpawnOptions options;
  options.program = "/usr/bin/ffmpeg";
  options.args = {"-nostdin", "-v", "error", "-y"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.stdout_mode = ardvex::platform::StdStream::Null;
  auto child = ardvex::platform::ChildProcess::spawn(options);
  return child ? child->wait() : -1;
}

void generate(const fs::path& out, int minutes, const std::vector<std::string>& codec) {
  // Pink noise under a tone: a busy signal that keeps the codec working.
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", fmt::format("anoisesrc=d={}:c=pink:r=44100:a=0.2", minutes * 60),
      "-f", "lavfi", "-i", fmt::format("sine=f=330:r=44100:d={}", minutes * 60),
      "-filter_complex", "amix=inputs=2", "-ac", "2"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out.string());
  if (run_ffmpeg(args) != 0) {
    std::fprintf(stderr, "ffmpeg could not generate %s\n", out.c_str());
    std::exit(1);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Timing {
  double ardvex = 1e9;
  double ffmpeg = 1e9;
  std::size_t samples = 0;
};

Timing measure(const fs::path& file, const char* hint, int rounds) {
  Timing t;
  const std::string bytes = read_file(file);
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto samples = ardvex::audio::decode_audio_to_f32(bytes, hint);
    t.ardvex = std::min(t.ardvex, seconds_since(start));
    if (!samples) {
      std::fprintf(stderr, "decode failed: %s\n", samples.error().context.c_str());
      std::exit(1);
    }
    t.samples = samples->size();
    start = Clock::now();
    if (run_ffmpeg({"-i", file.string(), "-ar", "16000", "-ac", "1", "-f", "f32le", "-"}) != 0) {
      std::fputs("ffmpeg decode failed\n", stderr);
      std::exit(1);
    }
    t.ffmpeg = std::min(t.ffmpeg, seconds_since(start));
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path dir = fs::temp_directory_path() / ("ardvex-audio-bench-" + ardvex::generate_random_hex_id());
  fs::create_directories(dir);
  const fs::path mp3 = dir / "long.mp3";
  const fs::path m4a = dir / "long.m4a";
  generate(mp3, minutes, {"-c:a", "libmp3lame", "-b:a", "128k"});
  generate(m4a, minutes, {"-c:a", "aac", "-b:a", "128k"});

  fmt::print("{}-minute recordings, 44.1 kHz stereo 128 kb/s, best of {} rounds\n", minutes, rounds);
  fmt::print("| file | samples | ardvex (s) | ffmpeg (s) | ardvex / ffmpeg |\n|---|---|---|---|---|\n");
  for (const auto& [path, hint] : {std::pair{mp3, "mp3"}, std::pair{m4a, "m4a"}}) {
    const Timing t = measure(path, hint, rounds);
    fmt::print("| {} | {} | {:.3f} | {:.3f} | {:.2f} |\n", path.filename().string(), t.samples, t.ardvex, t.ffmpeg,
               t.ardvex / t.ffmpeg);
  }
  fs::remove_all(dir);
  return 0;
}
