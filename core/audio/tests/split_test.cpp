#include "ardvex/audio/split.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/audio/wav.hpp"
#include "fixtures.hpp"

namespace ardvex::audio {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr std::size_t kRate = 16000;

struct Segment {
  double seconds;
  std::int16_t value;
};

std::vector<std::int16_t> signal(const std::vector<Segment>& segments) {
  std::vector<std::int16_t> out;
  for (const auto& s : segments) out.insert(out.end(), static_cast<std::size_t>(s.seconds * kRate), s.value);
  return out;
}

std::vector<std::size_t> chunk_lengths(const fs::path& path, std::uint32_t target, std::uint32_t span) {
  auto splitter = open_audio_splitter(path, target, span);
  EXPECT_TRUE(splitter);
  std::vector<std::size_t> lengths;
  float expected_start = 0.0f;
  std::size_t consumed = 0;
  while (auto chunk = next_audio_chunk(*splitter)) {
    EXPECT_EQ(chunk->index, lengths.size());
    EXPECT_FLOAT_EQ(chunk->start, expected_start);
    consumed += chunk->samples.size();
    EXPECT_FLOAT_EQ(chunk->end, static_cast<float>(consumed) / 16000.0f);
    expected_start = chunk->end;
    lengths.push_back(chunk->samples.size());
  }
  EXPECT_FALSE(next_audio_chunk(*splitter));
  EXPECT_FALSE(take_splitter_error(*splitter));
  return lengths;
}

TEST(AudioSplit, CutsFallAtTheQuietestWindowNearTheTarget) {
  struct Case {
    std::string name;
    std::vector<Segment> audio;
    std::uint32_t target;
    std::uint32_t span;
    std::vector<std::size_t> lengths;
  };
  const std::vector<Case> cases = {
      {"shorter than the target", {{12.5, 700}}, 60, 15, {200'000}},
      {"even energy cuts at the target", {{200, 500}}, 60, 15, {960'000, 960'000, 960'000, 320'000}},
      {"end inside the span cuts at the middle", {{70, 500}}, 60, 15, {920'000, 200'000}},
      // Quietest windows lie in the silence at 52-53 s; of those the one
      // nearest the middle (60 s) wins and the cut is its centre. The 67 s
      // left are even again and split at the middle of their search span.
      {"silence pulls the cut", {{52, 9000}, {1, 0}, {67, 9000}}, 60, 15, {847'600, 896'200, 176'200}},
      {"span 0 cuts exactly", {{130, 300}}, 60, 0, {960'000, 960'000, 160'000}},
      // A quiet stretch that is not less than half as loud as the middle
      // does not move the cut.
      {"slightly quieter is not enough", {{55, 1000}, {1, 800}, {64, 1000}}, 60, 15, {960'000, 960'000}},
  };
  ardvex::testing::TempDir dir("ardvex-audio-split");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "input.wav";
    write_file(path, pcm16_to_wav_bytes(signal(c.audio), 16000));
    EXPECT_EQ(chunk_lengths(path, c.target, c.span), c.lengths);
  }
}

TEST(AudioSplit, ChunksHoldTheSamplesInOrder) {
  ardvex::testing::TempDir dir("ardvex-audio-split");
  std::vector<std::int16_t> pcm(16000 * 7);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 7919) % 20000 - 10000);
  write_file(dir.path() / "noise.wav", pcm16_to_wav_bytes(pcm, 16000));
  auto splitter = open_audio_splitter(dir.path() / "noise.wav", 2, 1);
  ASSERT_TRUE(splitter);
  std::vector<std::int16_t> joined;
  while (auto chunk = next_audio_chunk(*splitter))
    joined.insert(joined.end(), chunk->samples.begin(), chunk->samples.end());
  EXPECT_EQ(joined, pcm);
}

// A recording that breaks off after 90 s still yields its 90 s; the break
// is reported once, after the last chunk.
TEST(AudioSplit, ABreakInTheMiddleKeepsThePrefixAndReportsOnce) {
  ardvex::testing::TempDir dir("ardvex-audio-split");
  const std::string whole = pcm16_to_wav_bytes(signal({{120, 400}}), 16000);
  write_file(dir.path() / "cut.wav", whole.substr(0, 44 + 90 * kRate * 2));
  auto splitter = open_audio_splitter(dir.path() / "cut.wav", 60, 15);
  ASSERT_TRUE(splitter);
  std::size_t total = 0;
  while (auto chunk = next_audio_chunk(*splitter)) total += chunk->samples.size();
  EXPECT_EQ(total, 90 * kRate);
  EXPECT_EQ(take_splitter_error(*splitter), "音频解码中途失败（文件可能损坏或截断）");
  EXPECT_FALSE(take_splitter_error(*splitter));
}

TEST(AudioSplit, OpeningFailsLikeTheDecoder) {
  ardvex::testing::TempDir dir("ardvex-audio-split");
  write_file(dir.path() / "empty.wav", "");
  auto splitter = open_audio_splitter(dir.path() / "empty.wav", 60, 15);
  ASSERT_FALSE(splitter);
  EXPECT_EQ(splitter.error().context, "音频为空");
}

}  // namespace
}  // namespace ardvex::audio
