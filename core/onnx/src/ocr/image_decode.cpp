#include "ocr/image_decode.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <opencv2/imgcodecs.hpp>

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
    const uint64_t needed = static_cast<uint64_t>(size->width) * static_cast<uint64_t>(size->height) * 3;
    if (needed > kMaxDecodedImageBytes) {
      return std::unexpected(fmt::format("{}×{} pixels need more than {} MiB", size->width, size->height,
                                         kMaxDecodedImageBytes >> 20));
    }
  }
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(fmt::format("{} bytes are more than one image file may hold", bytes.size()));
  }
  // imdecode reads the buffer only; the header is const in all but name.
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data()));
  cv::Mat image;
  try {
    image = cv::imdecode(buffer, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (image.empty()) return std::unexpected(std::string("unknown image format or damaged data"));
  return image;
}

}  // namespace ardvex::onnx::ocr
