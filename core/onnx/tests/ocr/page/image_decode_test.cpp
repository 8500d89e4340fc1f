#include "ocr/page/image_decode.hpp"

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
                                         {".tiff", image},
                                         {".webp", with_alpha},
                                         {".png", gray},
                                         {".png", with_alpha}}) {
    const auto bytes = encoded(c.source, c.extension);
    if (c.extension != std::string_view(".tiff")) {
      EXPECT_EQ(declared_image_size(bytes), cv::Size(53, 37)) << c.extension;
    }
    auto decoded = decode_image(bytes);
    ASSERT_TRUE(decoded) << c.extension << ": " << decoded.error();
    EXPECT_EQ(decoded->size(), cv::Size(53, 37)) << c.extension;
    EXPECT_EQ(decoded->type(), CV_8UC3) << c.extension;
    // Blue first, as OpenCV keeps it (lossy formats come close).
    const cv::Vec3b centre = decoded->at<cv::Vec3b>(18, 26);
    const cv::Scalar expected = c.source.channels() == 1 ? cv::Scalar(90, 90, 90) : cv::Scalar(10, 120, 240);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], expected[i], 12) << c.extension << " channel " << i;
  }
}

// A JPEG with an Exif block whose IFD0 holds only the orientation tag.
std::vector<uint8_t> with_exif_orientation(std::vector<uint8_t> jpeg, uint16_t orientation) {
  const uint8_t tiff[] = {'M',  'M',  0, 42, 0, 0, 0, 8,  // big-endian header, IFD0 at 8
                          0,    1,                        // one entry
                          0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(orientation),
                          0,    0,    0, 0,  0, 0};  // no next IFD
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), std::begin(tiff), std::end(tiff));
  app1[2] = static_cast<uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<uint8_t>(app1.size() - 2);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// Photos are stored as the sensor saw them; the Exif orientation turns them
// upright before the text is looked for.
TEST(OnnxOcrImageDecode, TurnsJpegsAsTheirExifOrientationSays) {
  // 40 × 20: the left half dark, the right half light.
  cv::Mat image(20, 40, CV_8UC3, cv::Scalar(20, 20, 20));
  image(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(230, 230, 230));
  const auto jpeg = encoded(image, ".jpg");
  struct Case {
    uint16_t orientation;
    cv::Size size;
    cv::Point light;  // a point well inside the light half after turning
  };
  for (const auto& c : std::vector<Case>{{1, {40, 20}, {30, 10}},
                                         {2, {40, 20}, {10, 10}},
                                         {3, {40, 20}, {10, 10}},
                                         {4, {40, 20}, {30, 10}},
                                         {5, {20, 40}, {10, 30}},
                                         {6, {20, 40}, {10, 30}},
                                         {7, {20, 40}, {10, 10}},
                                         {8, {20, 40}, {10, 10}}}) {
    SCOPED_TRACE(c.orientation);
    auto decoded = decode_image(with_exif_orientation(jpeg, c.orientation));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->size(), c.size);
    EXPECT_GT(decoded->at<cv::Vec3b>(c.light)[0], 128);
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
