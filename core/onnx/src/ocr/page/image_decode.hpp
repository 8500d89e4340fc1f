// Image files from bytes, the format recognised from the content. A file
// whose header promises a picture too large for memory is refused before
// anything is decoded, so a small crafted file cannot exhaust the process.
#pragma once

#include <cstdint>
#include <expected>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <span>
#include <string>

namespace ardvex::onnx::ocr {

inline constexpr uint64_t kMaxDecodedImageBytes = 512ull << 20;

// The width and height that a PNG, JPEG, WebP or BMP header declares.
std::optional<cv::Size> declared_image_size(std::span<const uint8_t> bytes);

// 8-bit, three channels, blue first; the error is the decoder's text.
std::expected<cv::Mat, std::string> decode_image(std::span<const uint8_t> bytes);

}  // namespace ardvex::onnx::ocr
