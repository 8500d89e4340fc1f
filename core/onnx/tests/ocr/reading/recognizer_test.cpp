#include "ocr/reading/recognizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgproc.hpp>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ocr/faint_line.hpp"
#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
namespace {

namespace fs = std::filesystem;

// Scores of one column: `best` gets `score`, the rest share what is left.
std::vector<float> column(size_t classes, size_t best, float score) {
  std::vector<float> c(classes, (1.0f - score) / static_cast<float>(classes - 1));
  c[best] = score;
  return c;
}

TEST(OnnxOcrRecognizer, GreedyCtcMergesRepeatsAndDropsBlanks) {
  const CharacterTable table({"a", "b", "中"});  // classes: blank a b 中 space
  struct Case {
    const char* what;
    std::vector<size_t> best;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"repeats merge", {1, 1, 1, 2, 2}, "ab"},
      {"a blank separates a doubled letter", {1, 0, 1}, "aa"},
      {"leading and trailing blanks", {0, 0, 3, 0}, "中"},
      {"the last class is the space", {1, 4, 2}, "a b"},
      {"only blanks", {0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    std::vector<float> scores;
    for (size_t best : c.best) {
      const auto col = column(table.class_count(), best, 0.9f);
      scores.insert(scores.end(), col.begin(), col.end());
    }
    const Recognition read = ctc_greedy_decode(scores, c.best.size(), table);
    EXPECT_EQ(read.text, c.expected) << c.what;
  }
}

TEST(OnnxOcrRecognizer, ConfidenceIsTheMeanOfTheKeptColumns) {
  const CharacterTable table({"a", "b"});
  std::vector<float> scores;
  // a (0.9), a again (0.5, merged away), blank (0.99, not kept), b (0.6).
  for (auto [best, score] :
       std::vector<std::pair<size_t, float>>{{1, 0.9f}, {1, 0.5f}, {0, 0.99f}, {2, 0.6f}}) {
    const auto col = column(table.class_count(), best, score);
    scores.insert(scores.end(), col.begin(), col.end());
  }
  const Recognition read = ctc_greedy_decode(scores, 4, table);
  EXPECT_EQ(read.text, "ab");
  EXPECT_NEAR(read.confidence, 0.75f, 1e-6);
  EXPECT_EQ(ctc_greedy_decode({}, 0, table).confidence, 0.0f);
}

// Crops keep 0.15 of the box's shorter side as margin all round.
TEST(OnnxOcrRecognizer, CropsAreStraightenedAndTallOnesTurned) {
  cv::Mat image(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(image, cv::Rect(50, 40, 120, 40), cv::Scalar(0, 0, 255), cv::FILLED);
  const Quad wide{cv::Point2f(50, 40), cv::Point2f(170, 40), cv::Point2f(170, 80), cv::Point2f(50, 80)};
  const cv::Mat crop = crop_region(image, wide);
  EXPECT_EQ(crop.size(), cv::Size(132, 52));
  EXPECT_EQ(crop.at<cv::Vec3b>(26, 66), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(crop.at<cv::Vec3b>(2, 2), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(crop.at<cv::Vec3b>(49, 129), cv::Vec3b(255, 255, 255));

  // 39 × 109 with its margin, upright a line of 39 pixels: enlarged to 40,
  // set in 4 rows of border above and below and 4 columns each side.
  const Quad tall{cv::Point2f(10, 10), cv::Point2f(40, 10), cv::Point2f(40, 110), cv::Point2f(10, 110)};
  EXPECT_EQ(crop_region(image, tall).size(), cv::Size(120, 48));
  const Quad squarish{cv::Point2f(10, 10), cv::Point2f(40, 10), cv::Point2f(40, 50), cv::Point2f(10, 50)};
  EXPECT_EQ(crop_region(image, squarish).size(), cv::Size(39, 49));
}

// A small line is enlarged to the recogniser's height as it is cut out, with
// a border of its own background, never of the lines around it.
TEST(OnnxOcrRecognizer, SmallLinesComeOutAtTheLineHeightOnTheirOwnBackground) {
  cv::Mat image(60, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(image, cv::Rect(20, 20, 120, 10), cv::Scalar(0, 0, 255), cv::FILLED);
  // Lines just above and below the box's margin.
  cv::rectangle(image, cv::Rect(20, 0, 120, 17), cv::Scalar(0, 255, 0), cv::FILLED);
  cv::rectangle(image, cv::Rect(20, 33, 120, 10), cv::Scalar(0, 255, 0), cv::FILLED);
  const Quad small{cv::Point2f(20, 20), cv::Point2f(140, 20), cv::Point2f(140, 30), cv::Point2f(20, 30)};
  const cv::Mat crop = crop_region(image, small);
  EXPECT_EQ(crop.rows, 48);
  // 123 × 13 with its margin, enlarged by 48 / 15.6 and 4 columns of border each side.
  EXPECT_EQ(crop.cols, 378 + 2 * 4);
  EXPECT_EQ(crop.at<cv::Vec3b>(24, crop.cols / 2), cv::Vec3b(0, 0, 255));
  for (int row : {0, 47}) {
    for (int col = 0; col < crop.cols; col += 10) {
      const cv::Vec3b pixel = crop.at<cv::Vec3b>(row, col);
      EXPECT_TRUE(pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200) << row << " " << col << " " << pixel;
    }
  }
}

std::string without_end_spaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// Stretched to the full grey range, the noise of a faint line grew with
// the ink and thin letters went.
TEST(OnnxOcrRecognizer, FaintNoisyLinesKeepTheirThinLetters) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  const std::string alice = "Alice was beginning to get very tired of sitting by her sister";
  const std::string rabbit = "little white rabbit with pink eyes ran close by her";
  const std::string curtsey = "she tried to curtsey as she spoke, fancy curtseying as you fall";
  const std::vector<FaintLine> cases = {
      {15, rabbit, 2.0, 1},   // "Iittle"
      {15, rabbit, 2.0, 3},   // "ciose"
      {14, alice, 3.0, 2},    // "dred"
      {15, curtsey, 3.0, 2},  // "tied", the comma lost
  };
  auto recognizer = TextRecognizer::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  for (const auto& c : cases) {
    const cv::Mat crop = faint_line_crop(c.height, c.text, {.noise = c.noise, .seed = c.seed});
    EXPECT_EQ(without_end_spaces(read_alone(*recognizer, crop)), c.text)
        << c.height << " px, noise " << c.noise;
  }
}

// Read once, each of these lines loses a thin letter or two ("tied",
// "hr", "oyes", "fell"); read again a little narrower and wider, the other
// readings get those words right, and the vote takes them.
TEST(OnnxOcrRecognizer, UnsureLinesTakeTheWordsTheirReadingsAtOtherWidthsAgreeOn) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  const std::string alice = "Alice was beginning to get very tired of sitting by her sister";
  const std::string rabbit = "little white rabbit with pink eyes ran close by her";
  const std::string sleepy = "the hot day made her feel very sleepy and stupid, whether the";
  struct Case {
    int height;
    std::string text;
    FaintPrint print;
  };
  const std::vector<Case> cases = {
      {13, alice, {.blur = 1.2, .noise = 3.0, .seed = 2, .jpeg_quality = 60}},   // "tied", "hr iste"
      {13, rabbit, {.blur = 1.2, .noise = 3.0, .seed = 2, .jpeg_quality = 60}},  // "oyes"
      {13, rabbit, {.blur = 1.2, .noise = 4.0, .seed = 2, .jpeg_quality = 60}},  // "oyes"
      {13, sleepy, {.blur = 1.2, .noise = 4.0, .seed = 1, .jpeg_quality = 60}},  // "he fell", "sleep"
  };
  auto recognizer = TextRecognizer::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  for (const auto& c : cases) {
    const cv::Mat crop = faint_line_crop(c.height, c.text, c.print);
    std::string read = without_end_spaces(read_alone(*recognizer, crop));
    // Its comma is not what this test is about.
    std::erase(read, ',');
    std::string text = c.text;
    std::erase(text, ',');
    EXPECT_EQ(read, text) << c.height << " px, blur " << c.print.blur << ", noise " << c.print.noise
                          << ", seed " << c.print.seed;
  }
}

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

// Lines are read the widest first, one unlike the rest twice, on several
// threads: each line's text still comes back at the line's own place.
TEST(OnnxOcrRecognizer, EachLinesTextComesBackAtItsOwnPlace) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  struct Line {
    std::string font;
    int height;
    std::string text;
  };
  // Neither in order of width nor of size.
  const std::vector<Line> lines = {
      {sans, 32, "Hello World 2024"},  {serif, 40, "The quick brown fox jumps over the lazy dog."},
      {serif, 53, "Hello World 2024"}, {serif, 32, "Invoice 20240817 is due in 30 days."},
      {sans, 40, "Quality"},           {sans, 32, "The meeting starts at 9:30 am sharp."},
      {serif, 24, "Hello World 2024"}, {sans, 53, "The quick brown fox jumps over the lazy dog."},
  };
  std::vector<cv::Mat> crops;
  for (const auto& line : lines) crops.push_back(ocr_pages::render_line(line.font, line.height, line.text));
  for (const int threads : {1, 3, 16}) {
    auto recognizer =
        TextRecognizer::open(models.recognizer, models.dictionary, {.intra_op_threads = threads});
    ASSERT_TRUE(recognizer) << recognizer.error().context;
    auto read = recognizer->recognize(crops);
    ASSERT_TRUE(read) << read.error().context;
    ASSERT_EQ(read->size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE((*read)[i]) << "line " << i << ", threads " << threads;
      EXPECT_EQ((*read)[i]->text, lines[i].text) << "line " << i << ", threads " << threads;
    }
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
