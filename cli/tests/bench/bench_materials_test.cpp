// The built-in materials embedded in the program, and the measuring of a
// recording's length.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "ardvex/audio/wav.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "commands/bench/materials.hpp"
#include "commands/bench/presets.hpp"

namespace ardvex::cli::bench {
namespace {

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string digest_of(const ardvex::testing::TempDir& dir, std::string_view bytes) {
  const auto path = dir.path() / "copy.bin";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto loaded = load_material_file(path);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? std::get<records::FileMaterial>(loaded->material).sha256 : std::string();
}

TEST(BenchMaterials, EmbeddedBytesAreTheCommittedFilesWithTheirPinnedDigests) {
  ardvex::testing::TempDir dir;
  const std::filesystem::path assets = ARDVEX_BENCH_ASSETS_DIR;
  for (const EmbeddedMaterial* m : {&builtin_speech(), &builtin_ocr_page()}) {
    SCOPED_TRACE(std::string(m->name));
    EXPECT_EQ(m->version, 1u);
    EXPECT_EQ(digest_of(dir, m->bytes), m->sha256);
    auto committed = load_material_file(assets / (m->name == "speech" ? "speech.mp3" : "ocr-page.png"));
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ(committed->bytes, m->bytes);
  }
  // An MP3 that opens with an ID3v2.3 tag.
  EXPECT_EQ(builtin_speech().bytes.substr(0, 5), std::string_view("ID3\x03\x00", 5));
  // A PNG whose header says 1240 × 1754, 8 bits, grey (colour type 0).
  const std::string_view png = builtin_ocr_page().bytes;
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian_u32(png, 16), 1240u);
  EXPECT_EQ(big_endian_u32(png, 20), 1754u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 0);
}

TEST(BenchMaterials, BuiltinsAreWhatOcrAndSpeechRunOn) {
  for (const auto task : {records::Task::Ocr, records::Task::Asr}) {
    auto prepared = prepare_bench_material(task, std::nullopt);
    ASSERT_TRUE(prepared && *prepared);
    const EmbeddedMaterial& expected = task == records::Task::Ocr ? builtin_ocr_page() : builtin_speech();
    EXPECT_EQ((*prepared)->material,
              records::Material(records::BuiltinMaterial{std::string(expected.name), expected.version}));
    EXPECT_EQ((*prepared)->bytes, expected.bytes);
    EXPECT_EQ((*prepared)->extension, std::string(expected.extension));
  }
  auto none = prepare_bench_material(records::Task::Embed, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ardvex::testing::TempDir dir;
  const auto own = dir.path() / "talk.WAV";
  std::ofstream(own, std::ios::binary) << "RIFF";
  auto file = prepare_bench_material(records::Task::Asr, own);
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->extension, "WAV");
  const auto& described = std::get<records::FileMaterial>((*file)->material);
  EXPECT_EQ(described.name, "talk.WAV");
  EXPECT_EQ(described.size, 4u);
}

TEST(BenchMaterials, RecordingLengthComesFromItsDecodedSamples) {
  auto speech = measure_audio_ms(builtin_speech().bytes, builtin_speech().extension);
  ASSERT_TRUE(speech) << speech.error().message();
  // About 17 seconds, decoded to the engine's 16 kHz mono WAV.
  EXPECT_GT(speech->audio_ms, 16'500u);
  EXPECT_LT(speech->audio_ms, 18'500u);
  EXPECT_EQ(speech->wav.substr(0, 4), "RIFF");
  EXPECT_EQ((speech->wav.size() - 44) / 2 * 1000 / 16'000, speech->audio_ms);

  // 12,345 samples: 771.5625 ms, truncated.
  const std::vector<std::int16_t> samples(12'345, 1000);
  const std::string wav = audio::pcm16_to_wav_bytes(samples, 16'000);
  auto measured = measure_audio_ms(wav, "wav");
  ASSERT_TRUE(measured) << measured.error().message();
  EXPECT_EQ(measured->audio_ms, 771u);
  EXPECT_EQ(measured->wav, wav);

  auto garbage = measure_audio_ms("this is no audio at all, just text", "mp3");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("解不开这段音频（无从得知它有多长，也就算不出速度）："))
      << garbage.error().message();

  auto silent = measure_audio_ms(audio::pcm16_to_wav_bytes({}, 16'000), "wav");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "这段音频解出来是空的——没有内容可转写，量不出速度");
}

}  // namespace
}  // namespace ardvex::cli::bench
