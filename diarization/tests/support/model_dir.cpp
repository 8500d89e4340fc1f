#include "model_dir.hpp"

#include <fstream>

namespace ardvex::testing {
namespace fs = std::filesystem;

std::vector<std::string> plda_files() {
  return {"plda_mean1.npy", "plda_mean2.npy", "plda_lda.npy", "plda_mu.npy", "plda_tr.npy", "plda_psi.npy"};
}

std::vector<std::string> required_diarization_models() {
  auto files = plda_files();
  files.insert(files.begin(), {"segmentation-3.0.onnx", "wespeaker-voxceleb-resnet34.onnx"});
  return files;
}

std::vector<std::string> all_diarization_models() {
  auto files = plda_files();
  files.insert(files.begin(),
               {"segmentation-3.0.onnx", "segmentation-3.0-b32.onnx", "wespeaker-voxceleb-resnet34.onnx",
                "wespeaker-voxceleb-resnet34-b64.onnx", "wespeaker-fbank.onnx", "wespeaker-fbank-b32.onnx",
                "wespeaker-voxceleb-resnet34-tail.onnx", "wespeaker-voxceleb-resnet34-tail-b3.onnx",
                "wespeaker-voxceleb-resnet34-tail-b64.onnx", "wespeaker-multimask-tail.onnx",
                "wespeaker-multimask-tail-b64.onnx"});
  return files;
}

DiarizationModelDir::DiarizationModelDir(const std::vector<std::string>& files) {
  for (const auto& file : files) fs::create_symlink(kDiarizationTestModels / file, dir_.path() / file);
}

void DiarizationModelDir::write_file(const std::string& file, const std::string& bytes) const {
  const fs::path target = dir_.path() / file;
  std::error_code ec;
  fs::remove(target, ec);
  std::ofstream(target, std::ios::binary) << bytes;
}

}  // namespace ardvex::testing
