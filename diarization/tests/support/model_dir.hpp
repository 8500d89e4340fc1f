// Diarization model directories for tests: a temporary folder holding links
// to a chosen subset of the generated test models, so each test picks the
// arrangement (batched, split, multi-mask) it exercises.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/testing/temp_home.hpp"

namespace ardvex::testing {

inline const std::filesystem::path kDiarizationTestModels = ARDVEX_DIARIZATION_TEST_MODELS;

// The six PLDA parameter files.
std::vector<std::string> plda_files();
// The two required models and the PLDA files.
std::vector<std::string> required_diarization_models();
// Every generated model and the PLDA files.
std::vector<std::string> all_diarization_models();

class DiarizationModelDir {
 public:
  explicit DiarizationModelDir(const std::vector<std::string>& files);
  const std::filesystem::path& path() const { return dir_.path(); }
  // Writes `bytes` as `file`, replacing any link of that name.
  void write_file(const std::string& file, const std::string& bytes) const;

 private:
  TempDir dir_{"ardvex-diarization"};
};

}  // namespace ardvex::testing
