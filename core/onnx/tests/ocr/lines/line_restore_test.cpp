#include "ocr/lines/line_restore.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/lines/box_crop.hpp"
#include "ocr/recognition/line_reader.hpp"
#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
namespace {

const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A line as a phone photographs small print: out of focus, at half the
// contrast, with the sensor's noise, saved as a JPEG of middling quality;
// in a shadow, `light` of the light falls on it.
cv::Mat photographed(const cv::Mat& line, double blur, unsigned seed, double light = 1.0) {
  cv::Mat out;
  line.convertTo(out, CV_32F, 0.5 * light, 96.0 * light);
  if (blur > 0.0) cv::GaussianBlur(out, out, cv::Size(0, 0), blur);
  ocr_pages::with_noise(out, 5.0, seed).convertTo(out, CV_8U);
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", out, bytes, {cv::IMWRITE_JPEG_QUALITY, 60});
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// The crop the recogniser gets of a line drawn by render_line (its text
// 8 px in from every edge), cut as the pipeline cuts a detected box.
cv::Mat line_crop(const cv::Mat& picture) {
  constexpr float kDrawnMargin = 8.0f;
  const auto w = static_cast<float>(picture.cols) - kDrawnMargin;
  const auto h = static_cast<float>(picture.rows) - kDrawnMargin;
  return crop_region(picture, Quad{cv::Point2f(kDrawnMargin, kDrawnMargin), cv::Point2f(w, kDrawnMargin),
                                   cv::Point2f(w, h), cv::Point2f(kDrawnMargin, h)});
}

TEST(OnnxOcrLineRestore, BlurIsMeasuredFromTheLinesOwnEdges) {
  const cv::Mat drawn = ocr_pages::render_line(kSans, 16, "Alice was beginning to get very tired of sitting");
  cv::Mat grey;
  cv::cvtColor(line_crop(drawn), grey, cv::COLOR_BGR2GRAY);
  const auto sharp = edge_blur(grey);
  ASSERT_TRUE(sharp);
  EXPECT_LT(*sharp, 0.75f);
  float previous = *sharp;
  for (const double sigma : {1.0, 1.5, 2.0, 3.0}) {
    cv::Mat blurred;
    cv::GaussianBlur(grey, blurred, cv::Size(0, 0), sigma);
    const auto measured = edge_blur(blurred);
    ASSERT_TRUE(measured) << sigma;
    EXPECT_GT(*measured, previous) << sigma;
    previous = *measured;
  }
  // Nothing to measure on bare paper or a sliver.
  EXPECT_FALSE(edge_blur(cv::Mat(48, 400, CV_8U, cv::Scalar(200))));
  EXPECT_FALSE(edge_blur(grey(cv::Rect(0, 0, 4, 4))));
}

TEST(OnnxOcrLineRestore, OnlyBlurredLinesAreRestored) {
  const cv::Mat drawn = ocr_pages::render_line(kSans, 16, "The quick brown fox jumps over the lazy dog.");
  const cv::Mat sharp = line_crop(drawn);
  EXPECT_EQ(cv::norm(restore_blurred_line(sharp), sharp, cv::NORM_INF), 0.0);

  // Restored, a photograph out of focus comes nearer the print as drawn at
  // the photograph's contrast.
  cv::Mat faint;
  drawn.convertTo(faint, CV_8U, 0.5, 96.0);
  const cv::Mat printed = line_crop(faint);
  const cv::Mat soft = line_crop(photographed(drawn, 1.5, 7));
  const cv::Mat restored = restore_blurred_line(soft);
  ASSERT_EQ(restored.size(), soft.size());
  ASSERT_EQ(restored.type(), soft.type());
  EXPECT_LT(cv::norm(restored, printed, cv::NORM_L2), cv::norm(soft, printed, cv::NORM_L2));
}

// Only the grain of a noisy, strongly blurred line is smoothed: a blurred
// line on clean paper (drawn, or scanned) and a slightly soft photograph are
// restored as they were.
TEST(OnnxOcrLineRestore, OnlyLoudGrainIsSmoothed) {
  const std::string text = "she tried to look down and make out what she was coming to";
  const cv::Mat drawn = ocr_pages::render_line(kSans, 16, text);
  cv::Mat clean_soft;
  drawn.convertTo(clean_soft, CV_8U, 0.5, 96.0);
  cv::GaussianBlur(clean_soft, clean_soft, cv::Size(0, 0), 1.5);
  struct Case {
    const char* what;
    cv::Mat crop;
    bool smoothed;
  };
  const std::vector<Case> cases = {
      {"blurred on clean paper", line_crop(clean_soft), false},
      {"slightly soft, in grain", line_crop(photographed(drawn, 0.8, 5)), false},
      {"blurred, in grain", line_crop(photographed(drawn, 1.5, 5)), true},
  };
  for (const Case& c : cases) {
    const cv::Mat restored = restore_blurred_line(c.crop);
    ASSERT_TRUE(was_restored(restored, c.crop)) << c.what;
    const double change = cv::norm(restored, restore_blurred_line(c.crop, Grain::Kept), cv::NORM_INF);
    EXPECT_EQ(change > 0.0, c.smoothed) << c.what;
  }
}

// Small print photographed out of focus runs thin letters into their
// neighbours ("in it," read as "in t,"); restored, the word reads as printed.
TEST(OnnxOcrLineRestore, BlurredSmallPrintKeepsItsThinLetters) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  const std::string text = "or conversations in it, and what is the use of a book, thought Alice";
  const std::vector<cv::Mat> crops = {
      line_crop(photographed(ocr_pages::render_line(kSans, 16, text), 1.2, 13))};
  auto read = recognizer->recognize(crops);
  ASSERT_TRUE(read) << read.error().context;
  ASSERT_TRUE((*read)[0]);
  EXPECT_NE((*read)[0]->text.find("conversations in it, and what"), std::string::npos) << (*read)[0]->text;
}

// In a shadow, the camera's grain is loud against the faint ink, and
// deconvolving sharpens it with the letters: "it" melts into "t" or into
// the next word ("butt was", "tinto"). Smoothed away first, the grain no
// longer hides the gap inside "it" and "in".
TEST(OnnxOcrLineRestore, FaintNoisySmallPrintKeepsItsThinLetters) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  constexpr double kShadow = 0.55;
  struct Case {
    int height;
    unsigned seed;
    std::string text;
    std::string phrase;  // what must read as printed
  };
  const std::vector<Case> cases = {
      {13, 3, "somebody underneath, she managed to put it into one of the cupboards",
       "put it into one of the"},
      {12, 4, "somebody underneath, she managed to put it into one of the cupboards", "put it into"},
      {13, 4, "she tried to look down and make out what she was coming to, but it was", "but it was"},
  };
  for (const Case& c : cases) {
    const cv::Mat drawn = ocr_pages::render_line(kSans, c.height, c.text);
    const std::vector<cv::Mat> crops = {line_crop(photographed(drawn, 1.2, c.seed, kShadow))};
    auto read = recognizer->recognize(crops);
    ASSERT_TRUE(read) << read.error().context;
    ASSERT_TRUE((*read)[0]) << c.height << " px, seed " << c.seed;
    EXPECT_NE((*read)[0]->text.find(c.phrase), std::string::npos)
        << c.height << " px, seed " << c.seed << ": " << (*read)[0]->text;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
