#include "ocr/recognition/line_reader.hpp"

#include <gtest/gtest.h>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/faint_line.hpp"
#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
namespace {

std::string without_end_spaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// Stretched to the full grey range, the noise of a faint line grew with
// the ink and thin letters went.
TEST(OnnxOcrLineReader, FaintNoisyLinesKeepTheirThinLetters) {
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
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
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
TEST(OnnxOcrLineReader, UnsureLinesTakeTheWordsTheirReadingsAtOtherWidthsAgreeOn) {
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
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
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

// Lines are read the widest first, one unlike the rest twice, on several
// threads: each line's text still comes back at the line's own place.
TEST(OnnxOcrLineReader, EachLinesTextComesBackAtItsOwnPlace) {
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
    auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = threads});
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
