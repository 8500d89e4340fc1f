#include "ardvex/common/picture_pixels.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "ardvex/common/picture_codecs.hpp"
#include "ardvex/common/stb_image_private.hpp"

namespace ardvex {
namespace {

// What one codec decode may allocate: the largest picture in RGBA and its
// working copy in floats for the formats that decode through them.
constexpr uint64_t kCodecAllocLimit = uint64_t{1} << 30;

std::string too_many_pixels(uint64_t w, uint64_t h) {
  return fmt::format("图像像素过多（{}×{}），超过解码上限", w, h);
}

std::vector<uint8_t> without_alpha(std::vector<uint8_t> pixels, int channels) {
  if (channels == 3) return pixels;
  const auto ch = static_cast<size_t>(channels);
  const size_t count = pixels.size() / ch;
  for (size_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < 3; ++c) pixels[i * 3 + c] = pixels[i * ch + c];
  }
  pixels.resize(count * 3);
  return pixels;
}

// A PNG's size from its first chunk: the decoder refuses a picture larger
// than it handles without saying why, and its size is the reason to name.
std::optional<std::pair<uint32_t, uint32_t>> png_header_size(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  constexpr size_t kSizeEnd = 24;
  if (bytes.size() < kSizeEnd || !bytes.starts_with(kSignature) || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  const auto big_endian = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  return std::pair{big_endian(16), big_endian(20)};
}

}  // namespace

std::expected<RgbPicture, std::string> decode_picture_rgb(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(std::string("图像内容为空"));
  if (bytes.size() <= static_cast<size_t>(std::numeric_limits<int>::max())) {
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int len = static_cast<int>(bytes.size());
    int w = 0;
    int h = 0;
    int comp = 0;
    if (stbi_info_from_memory(data, len, &w, &h, &comp) != 0 && w > 0 && h > 0) {
      if (uint64_t(w) * uint64_t(h) > kMaxDecodedPicturePixels) return std::unexpected(too_many_pixels(w, h));
      std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, len, &w, &h, &comp, 3),
                                                       stbi_image_free);
      if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
      const uint64_t size = uint64_t(w) * uint64_t(h) * 3;
      return RgbPicture{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                        std::vector<uint8_t>(pixels.get(), pixels.get() + size)};
    }
  }
  if (const auto png = png_header_size(bytes);
      png && uint64_t{png->first} * png->second > kMaxDecodedPicturePixels)
    return std::unexpected(too_many_pixels(png->first, png->second));
  const auto codec = probe_codec_picture(bytes);
  if (!codec) return std::unexpected(std::string("不是可识别的图片格式"));
  if (uint64_t{codec->width} * codec->height > kMaxDecodedPicturePixels)
    return std::unexpected(too_many_pixels(codec->width, codec->height));
  auto pixels = decode_codec_picture(bytes, *codec, kCodecAllocLimit);
  if (!pixels) return std::unexpected(pixels.error());
  return RgbPicture{codec->width, codec->height, without_alpha(std::move(*pixels), codec->channels)};
}

}  // namespace ardvex
