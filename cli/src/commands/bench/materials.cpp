#include "commands/bench/materials.hpp"

#include <cstddef>

#include "ardvex/audio/decode.hpp"

namespace ardvex::embedded {
extern const unsigned char bench_speech_mp3[];
extern const std::size_t bench_speech_mp3_size;
extern const char bench_speech_mp3_sha256[];
extern const unsigned char bench_ocr_page_png[];
extern const std::size_t bench_ocr_page_png_size;
extern const char bench_ocr_page_png_sha256[];
}  // namespace ardvex::embedded

namespace ardvex::cli::bench {
namespace {

constexpr std::string_view kUndecodable = "解不开这段音频（无从得知它有多长，也就算不出速度）：{}";
constexpr std::string_view kSilentAudio = "这段音频解出来是空的——没有内容可转写，量不出速度";

std::string_view bytes_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

const EmbeddedMaterial& builtin_speech() {
  static const EmbeddedMaterial material{
      "speech", 1, "mp3", embedded::bench_speech_mp3_sha256,
      bytes_of(embedded::bench_speech_mp3, embedded::bench_speech_mp3_size)};
  return material;
}

const EmbeddedMaterial& builtin_ocr_page() {
  static const EmbeddedMaterial material{
      "ocr-page", 1, "png", embedded::bench_ocr_page_png_sha256,
      bytes_of(embedded::bench_ocr_page_png, embedded::bench_ocr_page_png_size)};
  return material;
}

CommandResult<MeasuredAudio> measure_audio_ms(std::string_view bytes,
                                              std::optional<std::string_view> extension) {
  auto wav = audio::decode_audio_to_wav_bytes(bytes, extension);
  if (!wav) {
    if (wav.error().kind == audio::AudioErrc::NoData) return refuse(kSilentAudio);
    return refuse(kUndecodable, wav.error().context);
  }
  // Decoded a second time to count the samples the engine will hear.
  auto samples = audio::decode_audio_to_f32(bytes, extension);
  if (!samples) {
    if (samples.error().kind == audio::AudioErrc::NoData) return refuse(kSilentAudio);
    return refuse(kUndecodable, samples.error().context);
  }
  if (samples->empty()) return refuse(kSilentAudio);
  const std::uint64_t ms = static_cast<std::uint64_t>(samples->size()) * 1000 / audio::kEngineSampleRate;
  return MeasuredAudio{std::move(*wav), ms};
}

}  // namespace ardvex::cli::bench
