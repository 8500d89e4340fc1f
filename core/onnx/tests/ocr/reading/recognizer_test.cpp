#include "ocr/reading/recognizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::onnx::ocr {
namespace {

namespace fs = std::filesystem;

TEST(OnnxOcrRecognizer, DictionaryMustMatchTheModel) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  ardvex::testing::TempDir dir;
  const fs::path short_dictionary = dir.path() / "keys.txt";
  std::ofstream(short_dictionary) << "a\nb\nc\n";
  const fs::path empty_dictionary = dir.path() / "empty.txt";
  std::ofstream{empty_dictionary};

  struct Case {
    fs::path dictionary;
    std::string expected_part;
  };
  const std::vector<Case> cases = {
      {short_dictionary, "6625 classes"},
      {empty_dictionary, "is empty"},
      {dir.path() / "absent.txt", "cannot read"},
  };
  for (const auto& c : cases) {
    auto opened = TextRecognizer::open(models.recognizer, c.dictionary, {.intra_op_threads = 1});
    ASSERT_FALSE(opened) << c.dictionary;
    EXPECT_EQ(opened.error().kind, OnnxErrc::Load);
    EXPECT_NE(opened.error().context.find(c.expected_part), std::string::npos) << opened.error().context;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
