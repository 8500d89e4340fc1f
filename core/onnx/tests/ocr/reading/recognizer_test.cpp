#include "ocr/reading/recognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ocr/base/line_reading.hpp"
#include "ocr/reading/ctc_decode.hpp"
#include "ocr/render_page.hpp"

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

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A crop's scores come with the line as drawn at its own proportions and
// the pixels of it each score column covers: drawn wider, the line gets
// more columns, each covering less of it, and every character read stands
// where its letters are.
TEST(OnnxOcrRecognizer, ScoresACropWithThePixelsEachColumnCovers) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = TextRecognizer::open(models.recognizer, models.dictionary, {.intra_op_threads = 1});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  const std::string text = "Hello World 2024";
  const cv::Mat crop = ocr_pages::render_line("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 40, text);
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  size_t narrower_columns = 0;
  for (const float stretch : {1.2f, 1.6f, 2.0f}) {
    auto scored = recognizer->score(crop, crop, stretch);
    ASSERT_TRUE(scored) << scored.error().context;
    EXPECT_EQ(scored->scores.size(), scored->columns * recognizer->table().class_count());
    EXPECT_EQ(scored->line.rows, kLineHeight);
    EXPECT_GT(scored->columns, narrower_columns) << stretch;
    narrower_columns = scored->columns;
    // Its letters, whatever their case: which of "W" and "w" the scores
    // favour changes with the width, and is no matter here.
    const Recognition read = ctc_greedy_decode(scored->scores, scored->columns, recognizer->table());
    EXPECT_EQ(lower_case(read.text), lower_case(text)) << stretch;
    // Ink of the line's picture within a column of where each character
    // was read (a thin letter fires beside its stroke).
    cv::Mat line_grey;
    cv::cvtColor(scored->line, line_grey, cv::COLOR_BGR2GRAY);
    for (const auto& c : read.characters) {
      if (is_space(c)) continue;
      const float at = static_cast<float>(c.column) * scored->column_width;
      const int from = std::max(static_cast<int>(at - scored->column_width), 0);
      const int to = static_cast<int>(at + 2.0f * scored->column_width);
      ASSERT_LT(from, line_grey.cols) << c.text << " at " << stretch;
      double darkest = 255.0;
      cv::minMaxLoc(line_grey.colRange(from, std::min(to, line_grey.cols)), &darkest);
      EXPECT_LT(darkest, 128.0) << c.text << " at " << stretch << ", x " << from << " to " << to;
    }
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
