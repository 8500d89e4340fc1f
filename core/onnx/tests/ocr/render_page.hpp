// Pages of text drawn for the OCR tests and benchmarks with a CJK font, and
// single English lines in Latin fonts, so what the recogniser should read is
// known exactly.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

namespace ardvex::onnx::ocr_pages {

struct TextLine {
  std::string text;
  cv::Point origin;  // top left of the line's box
  int height = 32;   // pixels
};

// White page, black text.
cv::Mat render_page(cv::Size size, const std::vector<TextLine>& lines);

// Some six hundred short lines in nine columns: seconds of reading, long
// enough for a caller to give the read up in the middle.
cv::Mat long_page();

// The page turned by `degrees` (counter-clockwise) about its centre on a
// white background.
cv::Mat rotated(const cv::Mat& page, double degrees);

// One line of text in the font file's own face and spacing, `height`
// pixels, on a white picture with a small margin: a label or a screenshot of
// one line.
// `face` picks one face of a font collection (.ttc).
cv::Mat render_line(const std::string& font_file, int height, const std::string& text, int face = 0);

// Lines of text in the font file's own face and spacing, as a book or a
// letter sets them: the first line's top left at `origin`, each next one
// `pitch` pixels lower, black on a white page of `size`.
struct TextBlock {
  std::string font_file;
  int face = 0;
  int height = 20;  // pixels
  int pitch = 30;   // pixels from one line's top to the next one's
  cv::Point origin{100, 100};
};
cv::Mat render_lines(cv::Size size, const TextBlock& block, const std::vector<std::string>& lines);
// The same lines drawn onto `page`, as a second column or a block of its own.
void draw_lines(cv::Mat& page, const TextBlock& block, const std::vector<std::string>& lines);

// One pixel in `one_in` of the picture darkened to a grey between black and
// mid-grey, as dust on a scanner's glass and a camera's noise leave them;
// the same specks for the same seed.
cv::Mat specked(const cv::Mat& picture, int one_in, unsigned seed);

// The picture with normal noise of `sigma` grey levels added to every
// channel, as a camera's sensor leaves it; the same for the same seed. Kept
// in the picture's own depth (8-bit levels are clipped to 0–255).
cv::Mat with_noise(const cv::Mat& picture, double sigma, uint64_t seed);

// English lines in DejaVu fonts at several sizes, and what each reads as.
struct EnglishLine {
  std::string font_file;
  int height;
  std::string text;
};
std::vector<EnglishLine> english_lines();

std::vector<uint8_t> encode_png(const cv::Mat& image);
// JPEG of quality 80, as screenshots and scans are often saved.
std::vector<uint8_t> encode_jpeg(const cv::Mat& image);

}  // namespace ardvex::onnx::ocr_pages
