#include "asr_fixture.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "ardvex/audio/wav.hpp"

namespace ardvex::onnx::asr::testing {

namespace fs = std::filesystem;

std::vector<float> read_f32(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

ModelDir::ModelDir(const ModelFiles& files) : dir_("ardvex-asr") {
  const auto place = [&](const std::string& source, const char* name) {
    if (!source.empty()) fs::copy_file(kData / source, dir_.path() / name);
  };
  place(files.encoder, "encoder.int8.onnx");
  place(files.decoder, "decoder.int8.onnx");
  place(files.cmvn, "cmvn.ark");
  place(files.tokens, "tokens.txt");
  place(files.ctc, "ctc.int8.onnx");
}

void ModelDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
}

std::vector<uint8_t> tone_wav(std::size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    pcm[i] = static_cast<int16_t>(
        8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0));
  }
  const std::string wav = audio::pcm16_to_wav_bytes(pcm, 16000);
  return {wav.begin(), wav.end()};
}

}  // namespace ardvex::onnx::asr::testing
