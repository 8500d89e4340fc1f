#include "ardvex/audio/wav.hpp"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "le_bytes.hpp"

namespace ardvex::audio {

std::array<char, kWavHeaderBytes> write_wav_header(std::uint32_t samples, std::uint32_t rate) {
  const std::uint32_t data_bytes = samples * 2;
  std::array<char, kWavHeaderBytes> header{};
  char* p = header.data();
  std::memcpy(p, "RIFF", 4);
  put_le32(p + 4, 36 + data_bytes);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_le32(p + 16, 16);
  put_le16(p + 20, 1);
  put_le16(p + 22, 1);
  put_le32(p + 24, rate);
  put_le32(p + 28, rate * 2);
  put_le16(p + 32, 2);
  put_le16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_le32(p + 40, data_bytes);
  return header;
}

std::string pcm16_to_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate) {
  if (samples.size() > kMaxWavSamples) {
    throw std::length_error(
        fmt::format("PCM 过长（{} 样本），WAV 头 u32 长度字段会溢出——应由上游切片", samples.size()));
  }
  std::string out;
  out.reserve(kWavHeaderBytes + samples.size() * 2);
  const auto header = write_wav_header(static_cast<std::uint32_t>(samples.size()), rate);
  out.append(header.data(), header.size());
  append_pcm16_le(out, samples);
  return out;
}

}  // namespace ardvex::audio
