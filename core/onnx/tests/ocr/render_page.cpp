#include "ocr/render_page.hpp"

#include <algorithm>
#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

namespace ardvex::onnx::ocr_pages {
namespace {

constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kSimplifiedChineseFace = 2;

cv::Ptr<cv::freetype::FreeType2> font() {
  // One face per thread: the rasteriser keeps glyph state.
  thread_local cv::Ptr<cv::freetype::FreeType2> loaded = [] {
    auto ft = cv::freetype::createFreeType2();
    ft->loadFontData(kFont, kSimplifiedChineseFace);
    return ft;
  }();
  return loaded;
}

}  // namespace

cv::Mat render_page(cv::Size size, const std::vector<TextLine>& lines) {
  cv::Mat page(size, CV_8UC3, cv::Scalar(255, 255, 255));
  for (const auto& line : lines) {
    // Words are set apart by half the line height: the font's own space is
    // narrower than the gap the recogniser was trained to read as a space.
    cv::Point at = line.origin;
    size_t begin = 0;
    while (begin <= line.text.size()) {
      size_t end = line.text.find(' ', begin);
      if (end == std::string::npos) end = line.text.size();
      const std::string word = line.text.substr(begin, end - begin);
      if (!word.empty()) {
        font()->putText(page, word, at, line.height, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_AA, false);
        int baseline = 0;
        at.x += font()->getTextSize(word, line.height, cv::FILLED, &baseline).width;
      }
      at.x += line.height / 2;
      begin = end + 1;
    }
  }
  return page;
}

cv::Mat rotated(const cv::Mat& page, double degrees) {
  const cv::Point2f centre(static_cast<float>(page.cols) / 2.0f, static_cast<float>(page.rows) / 2.0f);
  const cv::Mat turn = cv::getRotationMatrix2D(centre, degrees, 1.0);
  cv::Mat out;
  cv::warpAffine(page, out, turn, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar(255, 255, 255));
  return out;
}

cv::Mat render_line(const std::string& font_file, int height, const std::string& text, int face_index) {
  constexpr int kMargin = 8;
  auto face = cv::freetype::createFreeType2();
  face->loadFontData(font_file, face_index);
  int baseline = 0;
  const cv::Size size = face->getTextSize(text, height, cv::FILLED, &baseline);
  cv::Mat line(size.height + baseline + 2 * kMargin, size.width + 2 * kMargin, CV_8UC3,
               cv::Scalar(255, 255, 255));
  face->putText(line, text, {kMargin, kMargin}, height, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_AA, false);
  return line;
}

cv::Mat render_lines(cv::Size size, const TextBlock& block, const std::vector<std::string>& lines) {
  cv::Mat page(size, CV_8UC3, cv::Scalar(255, 255, 255));
  draw_lines(page, block, lines);
  return page;
}

void draw_lines(cv::Mat& page, const TextBlock& block, const std::vector<std::string>& lines) {
  auto face = cv::freetype::createFreeType2();
  face->loadFontData(block.font_file, block.face);
  cv::Point at = block.origin;
  for (const auto& line : lines) {
    face->putText(page, line, at, block.height, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_AA, false);
    at.y += block.pitch;
  }
}

cv::Mat specked(const cv::Mat& picture, int one_in, unsigned seed) {
  cv::Mat out = picture.clone();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, one_in - 1);
  std::uniform_int_distribution<int> grey(0, 128);
  const int channels = out.channels();
  for (int y = 0; y < out.rows; ++y) {
    auto* row = out.ptr<unsigned char>(y);
    for (int x = 0; x < out.cols; ++x) {
      if (pick(random) != 0) continue;
      const int value = grey(random);
      for (int c = 0; c < channels; ++c) {
        unsigned char& channel = row[x * channels + c];
        channel = static_cast<unsigned char>(std::min<int>(channel, value));
      }
    }
  }
  return out;
}

cv::Mat with_noise(const cv::Mat& picture, double sigma, uint64_t seed) {
  cv::Mat noise(picture.size(), CV_MAKETYPE(CV_32F, picture.channels()));
  cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, sigma);
  cv::Mat levels;
  picture.convertTo(levels, CV_32F);
  levels += noise;
  levels.convertTo(levels, picture.depth());
  return levels;
}

std::vector<EnglishLine> english_lines() {
  const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  const std::string fox = "The quick brown fox jumps over the lazy dog.";
  const std::string hello = "Hello World 2024";
  // 24 pt and 40 pt at 96 dpi are 32 and 53 pixels. Below 32 pixels a short
  // line may still lose a space.
  return {
      {sans, 24, fox},   {sans, 32, fox},   {sans, 32, hello}, {sans, 40, fox},   {sans, 40, hello},
      {sans, 53, fox},   {sans, 53, hello}, {serif, 24, fox},  {serif, 32, fox},  {serif, 32, hello},
      {serif, 40, fox},  {serif, 40, hello}, {mono, 24, fox},  {mono, 40, fox},
  };
}

cv::Mat long_page() {
  std::vector<TextLine> lines;
  // Dense enough that a many-core machine still reads for seconds.
  for (int row = 0; row < 70; ++row) {
    for (int col = 0; col < 9; ++col) lines.push_back({"模型推理速度", {40 + col * 265, 40 + row * 50}, 36});
  }
  return render_page({2400, 3560}, lines);
}

}  // namespace ardvex::onnx::ocr_pages
