#include "ocr/page/image_decode.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "ardvex/common/picture_codecs.hpp"

// A private copy of the decoder, limited to the formats OpenCV's codecs read
// for us before. OpenCV's codec module is not used: through its GDAL back end
// it made every start of the program load some eighty shared libraries.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_PNM
#define STBI_ONLY_HDR
#include "ardvex/common/stb_image_private.hpp"

namespace ardvex::onnx::ocr {
namespace {

uint32_t be16(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 8) | b[at + 1];
}
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}
uint32_t le16(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8);
}
uint32_t le24(std::span<const uint8_t> b, size_t at) {
  return le16(b, at) | (uint32_t{b[at + 2]} << 16);
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

bool starts_with(std::span<const uint8_t> b, size_t at, std::string_view magic) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

cv::Size size_of(uint64_t w, uint64_t h) {
  constexpr uint64_t kMax = 1u << 30;
  return {static_cast<int>(std::min(w, kMax)), static_cast<int>(std::min(h, kMax))};
}

std::optional<cv::Size> jpeg_size(std::span<const uint8_t> b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // Start-of-frame markers carry the size; C4, C8 and CC are other tables.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      return size_of(be16(b, at + 7), be16(b, at + 5));
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    at += 2 + be16(b, at + 2);
  }
  return std::nullopt;
}

std::optional<cv::Size> webp_size(std::span<const uint8_t> b) {
  if (starts_with(b, 12, "VP8X") && b.size() >= 30) return size_of(le24(b, 24) + 1, le24(b, 27) + 1);
  if (starts_with(b, 12, "VP8L") && b.size() >= 25) {
    const uint32_t bits = le32(b, 21);
    return size_of((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (starts_with(b, 12, "VP8 ") && b.size() >= 30)
    return size_of(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  return std::nullopt;
}

// The orientation tag (1–8) of a JPEG's Exif block, 1 when there is none.
int jpeg_exif_orientation(std::span<const uint8_t> b) {
  size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const uint8_t marker = b[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // the pixels start: no Exif ahead
    const size_t length = be16(b, at + 2);
    if (length < 2 || at + 2 + length > b.size()) break;
    const size_t body = at + 4;
    if (marker == 0xE1 && length >= 16 && starts_with(b, body, std::string_view("Exif\0\0", 6))) {
      const auto tiff = b.subspan(body + 6, length - 8);
      const bool little = starts_with(tiff, 0, "II");
      if (!little && !starts_with(tiff, 0, "MM")) return 1;
      auto u16 = [&](size_t i) { return little ? le16(tiff, i) : be16(tiff, i); };
      auto u32 = [&](size_t i) { return little ? le32(tiff, i) : be32(tiff, i); };
      const size_t ifd = u32(4);
      if (ifd + 2 > tiff.size()) return 1;
      const size_t entries = u16(ifd);
      for (size_t e = 0; e < entries && ifd + 2 + (e + 1) * 12 <= tiff.size(); ++e) {
        const size_t entry = ifd + 2 + e * 12;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
          const uint32_t value = u16(entry + 8);
          return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
      }
      return 1;
    }
    at += 2 + length;
  }
  return 1;
}

// Turns the picture upright the way OpenCV's reader did.
void apply_orientation(cv::Mat& image, int orientation) {
  if (orientation >= 5) cv::transpose(image, image);
  switch (orientation) {
    case 2:
    case 6:
      cv::flip(image, image, 1);
      break;
    case 3:
    case 7:
      cv::flip(image, image, -1);
      break;
    case 4:
    case 8:
      cv::flip(image, image, 0);
      break;
    default:
      break;
  }
}

std::string too_many_pixels(uint64_t width, uint64_t height) {
  return fmt::format("{}×{} pixels need more than {} MiB", width, height, kMaxDecodedImageBytes >> 20);
}

// WebP and TIFF through the shared decoders.
std::expected<cv::Mat, std::string> decode_codec(std::span<const uint8_t> bytes,
                                                 const CodecPicture& picture) {
  if (uint64_t{picture.width} * picture.height * 3 > kMaxDecodedImageBytes)
    return std::unexpected(too_many_pixels(picture.width, picture.height));
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto pixels = decode_codec_picture(data, picture, kMaxDecodedImageBytes);
  if (!pixels) return std::unexpected(pixels.error());
  const cv::Mat decoded(static_cast<int>(picture.height), static_cast<int>(picture.width),
                        picture.channels == 4 ? CV_8UC4 : CV_8UC3, pixels->data());
  cv::Mat image;
  cv::cvtColor(decoded, image, picture.channels == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
  return image;
}

// PNG, JPEG, BMP, PNM and Radiance HDR through stb_image, as 8-bit RGB.
std::expected<cv::Mat, std::string> decode_stb(std::span<const uint8_t> bytes) {
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int components = 0;
  if (stbi_info_from_memory(bytes.data(), length, &width, &height, &components) == 0 || width <= 0 ||
      height <= 0) {
    return std::unexpected(std::string("unknown image format or damaged data"));
  }
  // Formats whose size `declared_image_size` does not read are held to the
  // same cap here, before any pixel is allocated.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 > kMaxDecodedImageBytes)
    return std::unexpected(too_many_pixels(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), length, &width, &height, &components, 3), stbi_image_free);
  if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
  const cv::Mat rgb(height, width, CV_8UC3, pixels.get());
  cv::Mat image;
  cv::cvtColor(rgb, image, cv::COLOR_RGB2BGR);
  if (starts_with(bytes, 0, "\xFF\xD8")) apply_orientation(image, jpeg_exif_orientation(bytes));
  return image;
}

}  // namespace

std::optional<cv::Size> declared_image_size(std::span<const uint8_t> b) {
  if (starts_with(b, 0, "\x89PNG\r\n\x1a\n") && b.size() >= 24) return size_of(be32(b, 16), be32(b, 20));
  if (starts_with(b, 0, "\xFF\xD8")) return jpeg_size(b);
  if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return webp_size(b);
  if (starts_with(b, 0, "BM") && b.size() >= 26) {
    const auto height = static_cast<int32_t>(le32(b, 22));
    return size_of(le32(b, 18), static_cast<uint64_t>(std::abs(static_cast<int64_t>(height))));
  }
  return std::nullopt;
}

std::expected<cv::Mat, std::string> decode_image(std::span<const uint8_t> bytes) {
  if (auto size = declared_image_size(bytes)) {
    const auto width = static_cast<uint64_t>(size->width);
    const auto height = static_cast<uint64_t>(size->height);
    if (width * height * 3 > kMaxDecodedImageBytes) return std::unexpected(too_many_pixels(width, height));
  }
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(fmt::format("{} bytes are more than one image file may hold", bytes.size()));
  }
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto picture = probe_codec_picture(data)) return decode_codec(bytes, *picture);
  return decode_stb(bytes);
}

}  // namespace ardvex::onnx::ocr
