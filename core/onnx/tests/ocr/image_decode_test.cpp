#include "ocr/image_decode.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string_view>

namespace ardvex::onnx::ocr {
namespace {

std::vector<uint8_t> encoded(const cv::Mat& image, const char* extension) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(extension, image, bytes)) << extension;
  return bytes;
}

TEST(OnnxOcrImageDecode, ReadsCommonFormatsAsThreeChannelBytes) {
  cv::Mat image(37, 53, CV_8UC3, cv::Scalar(10, 120, 240));
  cv::Mat gray(37, 53, CV_8UC1, cv::Scalar(90));
  cv::Mat with_alpha(37, 53, CV_8UC4, cv::Scalar(10, 120, 240, 128));
  struct Case {
    const char* extension;
    cv::Mat source;
  };
  for (const auto& c : std::vector<Case>{{".png", image},
                                         {".jpg", image},
                                         {".webp", image},
                                         {".bmp", image},
                                         {".png", gray},
                                         {".png", with_alpha}}) {
    const auto bytes = encoded(c.source, c.extension);
    EXPECT_EQ(declared_image_size(bytes), cv::Size(53, 37)) << c.extension;
    auto decoded = decode_image(bytes);
    ASSERT_TRUE(decoded) << c.extension << ": " << decoded.error();
    EXPECT_EQ(decoded->size(), cv::Size(53, 37)) << c.extension;
    EXPECT_EQ(decoded->type(), CV_8UC3) << c.extension;
  }
}

TEST(OnnxOcrImageDecode, RefusesWhatIsNoImage) {
  for (std::string_view text : {"just some text, not a picture", "\x89PNG\r\n\x1a\n truncated", "BM"}) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    auto decoded = decode_image(bytes);
    ASSERT_FALSE(decoded) << text;
    EXPECT_FALSE(decoded.error().empty());
  }
}

TEST(OnnxOcrImageDecode, RefusesAHeaderThatPromisesTooManyPixels) {
  // A valid PNG whose header is rewritten to claim 20000 × 20000 pixels:
  // 1.1 GB decoded, refused before the decoder allocates anything.
  auto bytes = encoded(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)), ".png");
  for (size_t at : {16u, 20u}) {
    bytes[at] = 0;
    bytes[at + 1] = 0;
    bytes[at + 2] = 0x4E;
    bytes[at + 3] = 0x20;
  }
  EXPECT_EQ(declared_image_size(bytes), cv::Size(20000, 20000));
  auto decoded = decode_image(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("512 MiB"), std::string::npos) << decoded.error();
}

}  // namespace
}  // namespace ardvex::onnx::ocr
