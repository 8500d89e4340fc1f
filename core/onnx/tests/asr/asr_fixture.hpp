// Shared pieces of the speech-recognition tests: the generated data folder,
// model folders assembled from its graphs, and audio as WAV bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/testing/temp_home.hpp"

namespace ardvex::onnx::asr::testing {

inline const std::filesystem::path kData = ARDVEX_ASR_TEST_DATA;

std::vector<float> read_f32(const std::filesystem::path& path);

// Which generated files play the model folder's fixed names; an empty name
// leaves that file out.
struct ModelFiles {
  std::string encoder = "encoder.int8.onnx";
  std::string decoder = "decoder.int8.onnx";
  std::string cmvn = "cmvn.ark";
  std::string tokens = "tokens.txt";
  std::string ctc;
};

class ModelDir {
 public:
  explicit ModelDir(const ModelFiles& files = {});
  const std::filesystem::path& path() const { return dir_.path(); }
  void write(const std::string& name, const std::string& bytes) const;

 private:
  ardvex::testing::TempDir dir_;
};

// A 16 kHz mono WAV file of `samples` samples of a tone.
std::vector<uint8_t> tone_wav(std::size_t samples);

}  // namespace ardvex::onnx::asr::testing
