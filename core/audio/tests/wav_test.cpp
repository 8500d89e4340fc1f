#include "ardvex/audio/wav.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ardvex::audio {
namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

TEST(AudioWav, HeaderFieldsFollowTheCanonicalLayout) {
  const auto header = write_wav_header(16000, 16000);
  const std::string h(header.begin(), header.end());
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(h, 4), 36u + 32000u);
  EXPECT_EQ(h.substr(8, 4), "WAVE");
  EXPECT_EQ(h.substr(12, 4), "fmt ");
  EXPECT_EQ(le32(h, 16), 16u);
  EXPECT_EQ(le16(h, 20), 1u);
  EXPECT_EQ(le16(h, 22), 1u);
  EXPECT_EQ(le32(h, 24), 16000u);
  EXPECT_EQ(le32(h, 28), 32000u);
  EXPECT_EQ(le16(h, 32), 2u);
  EXPECT_EQ(le16(h, 34), 16u);
  EXPECT_EQ(h.substr(36, 4), "data");
  EXPECT_EQ(le32(h, 40), 32000u);
}

TEST(AudioWav, BytesOfNoSamplesAreTheBareHeader) {
  const std::string wav = pcm16_to_wav_bytes({}, 16000);
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(le32(wav, 4), 36u);
  EXPECT_EQ(le32(wav, 40), 0u);
}

TEST(AudioWav, BytesCarryOneSecondLittleEndian) {
  std::vector<std::int16_t> samples(16000, 0);
  samples[0] = -32768;
  samples[1] = 32767;
  samples[2] = 0x1234;
  const std::string wav = pcm16_to_wav_bytes(samples, 16000);
  ASSERT_EQ(wav.size(), 32044u);
  EXPECT_EQ(le32(wav, 28), 32000u);
  EXPECT_EQ(le16(wav, 44), 0x8000u);
  EXPECT_EQ(le16(wav, 46), 0x7FFFu);
  EXPECT_EQ(le16(wav, 48), 0x1234u);
}

TEST(AudioWav, OtherRatesKeepByteRateTwiceTheRate) {
  const auto header = write_wav_header(10, 44100);
  const std::string h(header.begin(), header.end());
  EXPECT_EQ(le32(h, 24), 44100u);
  EXPECT_EQ(le32(h, 28), 88200u);
}

}  // namespace
}  // namespace ardvex::audio
