#include "ocr/lines/paper_noise.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
namespace {

cv::Mat grey_line(const std::string& text) {
  cv::Mat line = ocr_pages::render_line("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 32, text);
  cv::cvtColor(line, line, cv::COLOR_BGR2GRAY);
  return line;
}

TEST(OnnxOcrPaperNoise, MeasuresTheNoiseOfThePaperNotTheInk) {
  const cv::Mat paper(48, 600, CV_8U, cv::Scalar(200));
  // Dark, faint ink: letters covering a good share of the picture.
  cv::Mat faint_line = grey_line("Alice was beginning to get very tired");
  faint_line.convertTo(faint_line, -1, 0.4, 130);
  struct Case {
    const char* what;
    cv::Mat picture;
    double sigma;  // the noise put on
    double expected;
    double within;
  };
  const std::vector<Case> cases = {
      {"clean paper", paper, 0.0, 0.0, 1e-9},
      {"a clean line: its letters' edges are no noise", grey_line("The quick brown fox"), 0.0, 0.0, 0.3},
      {"noisy paper", paper, 3.0, 3.0, 0.4},
      {"loud noise on paper", paper, 8.0, 8.0, 1.0},
      {"a faint line in noise", faint_line, 3.0, 3.0, 0.5},
  };
  for (const auto& c : cases) {
    const cv::Mat picture = c.sigma > 0.0 ? ocr_pages::with_noise(c.picture, c.sigma, 7) : c.picture;
    EXPECT_NEAR(paper_noise(picture), c.expected, c.within) << c.what;
  }
  EXPECT_EQ(paper_noise(cv::Mat()), 0.0);
}

}  // namespace
}  // namespace ardvex::onnx::ocr
