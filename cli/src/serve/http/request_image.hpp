// Pictures that arrive inside API requests: inline data: URLs of chat
// messages, base64 blocks and uploaded bytes, turned into the encoded bytes a
// vision model or the OCR back end receives.
//
// Invariants: nothing is ever fetched from the network; every picture whose
// header can be read holds at most 64 Mi pixels; data in a format no decoder
// here reads passes byte for byte (the vision component judges it);
// pictures wider or taller than the configured longest side are shrunk and
// re-encoded as PNG, and so are WebP, TIFF, OpenEXR, QOI, Farbfeld, ICO and
// DDS pictures of any size; all others pass byte for byte. A full decode
// first reserves its memory from one budget shared by the whole process and
// the decoder cannot allocate beyond that reservation, so many large
// pictures at once are decoded a few at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"
#include "ardvex/records/openai_requests.hpp"
#include "serve/http/decode_budget.hpp"

namespace ardvex::http {

inline constexpr uint64_t kMaxImagePayloadBytes = 33554432;
inline constexpr uint64_t kMaxImagePixels = 67108864;
inline constexpr uint32_t kMinImageMaxPx = 256;
inline constexpr uint32_t kDefaultImageMaxPx = 2048;
// What the decoder may allocate for one picture.
inline constexpr uint64_t kDecoderAllocLimit = 536870912;  // 512 MiB
// What all decodes in flight may reserve together, and how long a decode
// waits for its share before the request is answered 503 (by default; the
// setting ARDVEX_IMAGE_DECODE_WAIT_MS changes it).
inline constexpr uint64_t kImageDecodeBudgetBytes = 1073741824;  // 1 GiB
inline constexpr std::chrono::milliseconds kImageDecodeWait{30000};
inline constexpr const char* kImageDecodeWaitEnv = "ARDVEX_IMAGE_DECODE_WAIT_MS";

// ARDVEX_IMAGE_DECODE_WAIT_MS (a whole number of milliseconds, 0 for no
// wait), read at every call; kImageDecodeWait when unset or unreadable.
std::chrono::milliseconds image_decode_wait();

inline constexpr std::string_view kImageRemoteUrlText =
    "仅支持内联 data: 图像（出于隐私与离线，不抓取远端图片 URL）";
inline constexpr std::string_view kImageNoCommaText = "无效的 data URL（缺 , 分隔）";
inline constexpr std::string_view kImageNotBase64Text = "data URL 图像须为 base64 编码";
inline constexpr std::string_view kImageBase64FailedPrefix = "图像 base64 解码失败: ";
inline constexpr std::string_view kImageEmptyText = "图像内容为空";
inline constexpr std::string_view kImageDecodeFailedPrefix = "图像解码失败: ";
inline constexpr std::string_view kImageEncodeFailedPrefix = "图像重编码失败: ";
inline constexpr std::string_view kImageDecodeBusyText =
    "图像解码繁忙：正在解码的大图已占满内存预算，请稍后重试";

using RequestImage = std::string;  // encoded picture bytes
using ImageResult = std::expected<RequestImage, std::string>;
// One picture of a request (a base64 payload or an image URL, as the route
// reads them) to its checked bytes; the refusal otherwise.
using ImageReader = std::function<ImageResult(std::string_view)>;

// The longest side kept: `image_max_px` of the configuration (at least 256),
// 2048 when it cannot be read; computed once per process.
uint32_t request_image_max_px();

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
// Width and height from the picture's header alone; nothing for an unknown format.
std::optional<ImageSize> read_image_size(std::string_view bytes);

// The process-wide budget of the decodes in flight (kImageDecodeBudgetBytes).
DecodeBudget& image_decode_budget();

// What a full decode reserves: the decoder's own allowance (its working
// buffers and the decoded pixels, at most kDecoderAllocLimit, and the most it
// may allocate) and the memory of the shrink and the PNG encode after it.
struct DecodeShape {
  uint32_t width = 0;
  uint32_t height = 0;
  int file_channels = 0;  // as the file stores them
  int channels = 0;       // as decoded
  bool sixteen_bit = false;
  bool hdr = false;
  uint64_t encoded_bytes = 0;
};
uint64_t decoder_allowance(const DecodeShape& shape);
uint64_t resize_reservation(const DecodeShape& shape, uint32_t new_width, uint32_t new_height);

// The status a route answers an image failure with: 503 when the decode
// budget stayed spent, 400 for everything the request got wrong.
int image_error_status(std::string_view error);

// 8-bit PNG of 1 to 4 interleaved channels (gray, gray+alpha, RGB, RGBA).
std::expected<std::string, std::string> encode_png(const std::vector<uint8_t>& pixels, uint32_t width,
                                                   uint32_t height, int channels);

// Same steps with the limit given (the process-wide value otherwise).
ImageResult prepare_request_image(std::string bytes, uint32_t max_px);
ImageResult prepare_request_image(std::string bytes);
ImageResult decode_base64_image(std::string_view payload);
ImageResult parse_image_data_url(std::string_view url);

// The parts of "data:<media type>[;…][;base64],<payload>"; none for
// anything else.
struct DataUrl {
  std::string_view media_type;  // empty when not given
  bool base64 = false;
  std::string_view payload;
};
std::optional<DataUrl> split_data_url(std::string_view url);

// Strict standard base64 (padding required, no stray bits); the fault otherwise.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// A chat request message as the worker takes it; the first image failure.
std::expected<protocol::ChatMessage, std::string> flatten_request_message(
    const records::openai::ReqMessage& message);

}  // namespace ardvex::http
