#include "serve/http/request_image.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/env_duration.hpp"
#include "ardvex/common/picture_codecs.hpp"
#include "ardvex/records/command_helpers.hpp"
#include "ardvex/records/text_utils.hpp"
#include "serve/http/attachment.hpp"
#include "serve/http/decode_budget.hpp"

namespace ardvex::http {
namespace {
namespace decoder_memory {

// What one decode on this thread may still allocate; none outside a decode.
struct Allowance {
  uint64_t limit = 0;
  uint64_t used = 0;
  bool exceeded = false;  // an allocation was refused
};
thread_local Allowance* current = nullptr;

// Each block carries its size in front, so a free can give it back.
constexpr size_t kHeader = alignof(std::max_align_t);

size_t block_size(void* p) {
  size_t n = 0;
  std::memcpy(&n, static_cast<unsigned char*>(p) - kHeader, sizeof n);
  return n;
}

bool fits(uint64_t more) {
  if (current == nullptr || more <= current->limit - current->used) return true;
  current->exceeded = true;
  return false;
}

void* with_header(void* base, size_t n) {
  if (base == nullptr) return nullptr;
  std::memcpy(base, &n, sizeof n);
  return static_cast<unsigned char*>(base) + kHeader;
}

void* allocate(size_t n) {
  if (!fits(n)) return nullptr;
  void* p = with_header(std::malloc(n + kHeader), n);
  if (p != nullptr && current != nullptr) current->used += n;
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  if (current != nullptr) current->used -= std::min<uint64_t>(block_size(p), current->used);
  std::free(static_cast<unsigned char*>(p) - kHeader);
}

void* reallocate(void* p, size_t n) {
  if (p == nullptr) return allocate(n);
  const size_t old = block_size(p);
  if (n > old && !fits(n - old)) return nullptr;
  void* q = with_header(std::realloc(static_cast<unsigned char*>(p) - kHeader, n + kHeader), n);
  if (q != nullptr && current != nullptr) {
    current->used =
        n > old ? current->used + (n - old) : current->used - std::min<uint64_t>(old - n, current->used);
  }
  return q;
}

// Holds this thread's decodes to `limit` bytes while it lives.
class Scope {
 public:
  explicit Scope(uint64_t limit) : allowance_{limit, 0}, outer_(current) { current = &allowance_; }
  ~Scope() { current = outer_; }
  bool exceeded() const { return allowance_.exceeded; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Allowance allowance_;
  Allowance* outer_;
};

}  // namespace decoder_memory
}  // namespace
}  // namespace ardvex::http

// The decoder is compiled privately here so it cannot clash with another
// copy linked into the program; its allocations go through the allowance
// above, so a decode cannot take more than it reserved.
#define STBI_MALLOC(sz) ::ardvex::http::decoder_memory::allocate(sz)
#define STBI_REALLOC(p, sz) ::ardvex::http::decoder_memory::reallocate(p, sz)
#define STBI_FREE(p) ::ardvex::http::decoder_memory::release(p)
#include "ardvex/common/stb_image_private.hpp"

namespace ardvex::http {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Separable resampling with a triangle kernel widened by the scale factor
// when shrinking, so every source pixel contributes.
struct Taps {
  size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(uint32_t src, uint32_t dst) {
  std::vector<Taps> out(dst);
  const double ratio = static_cast<double>(src) / static_cast<double>(dst);
  const double scale = std::max(ratio, 1.0);
  const double support = scale;
  for (uint32_t x = 0; x < dst; ++x) {
    const double center = (static_cast<double>(x) + 0.5) * ratio;
    const auto left = static_cast<int64_t>(std::floor(center - support));
    const auto right = static_cast<int64_t>(std::ceil(center + support));
    const int64_t lo = std::clamp<int64_t>(left, 0, static_cast<int64_t>(src) - 1);
    const int64_t hi = std::clamp<int64_t>(right, lo + 1, static_cast<int64_t>(src));
    Taps& t = out[x];
    t.first = static_cast<size_t>(lo);
    double sum = 0;
    std::vector<double> w;
    for (int64_t i = lo; i < hi; ++i) {
      const double d = std::abs((static_cast<double>(i) + 0.5 - center) / scale);
      const double v = d < 1.0 ? 1.0 - d : 0.0;
      w.push_back(v);
      sum += v;
    }
    if (sum <= 0) {  // a sample exactly between taps: take the nearest
      std::fill(w.begin(), w.end(), 0.0);
      w[std::min<size_t>(static_cast<size_t>(center) - t.first, w.size() - 1)] = 1.0;
      sum = 1.0;
    }
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
  }
  return out;
}

// Resized rows are made from horizontally filtered source rows, each
// filtered once and kept only while an output row still needs it, so the
// working memory is a few rows rather than a second copy of the picture.
std::vector<uint8_t> resize_triangle(const uint8_t* src, uint32_t w, uint32_t h, int channels, uint32_t nw,
                                     uint32_t nh) {
  const auto ch = static_cast<size_t>(channels);
  const auto horizontal = triangle_taps(w, nw);
  const auto vertical = triangle_taps(h, nh);
  const size_t stride = static_cast<size_t>(nw) * ch;
  const auto filter_row = [&](size_t y, std::vector<float>& out) {
    const uint8_t* row = src + y * w * ch;
    for (uint32_t x = 0; x < nw; ++x) {
      const Taps& t = horizontal[x];
      for (size_t c = 0; c < ch; ++c) {
        float acc = 0;
        for (size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * row[(t.first + k) * ch + c];
        out[x * ch + c] = acc;
      }
    }
  };
  std::deque<std::vector<float>> rows;  // filtered source rows from `first_row` on
  size_t first_row = 0;
  std::vector<uint8_t> dst(stride * nh);
  for (uint32_t y = 0; y < nh; ++y) {
    const Taps& t = vertical[y];
    while (!rows.empty() && first_row < t.first) {
      rows.pop_front();
      ++first_row;
    }
    if (rows.empty()) first_row = t.first;
    while (first_row + rows.size() < t.first + t.weights.size()) {
      rows.emplace_back(stride);
      filter_row(first_row + rows.size() - 1, rows.back());
    }
    const size_t offset = t.first - first_row;
    for (size_t i = 0; i < stride; ++i) {
      float acc = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * rows[offset + k][i];
      dst[static_cast<size_t>(y) * stride + i] = static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return dst;
}

void put_u32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  put_u32(out, static_cast<uint32_t>(
                   crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::expected<std::string, std::string> encode_png(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h,
                                                   int channels) {
  if (channels < 1 || channels > 4) return std::unexpected(fmt::format("不支持 {} 个通道", channels));
  static constexpr std::array<uint8_t, 5> kColorType = {0, 0, 4, 2, 6};  // by channel count
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(channels);
  std::string raw;
  raw.reserve((stride + 1) * h);
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back('\0');  // no row filter
    raw.append(reinterpret_cast<const char*>(pixels.data()) + y * stride, stride);
  }
  uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_len, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len,
                           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                           Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return std::unexpected(fmt::format("zlib 压缩失败（{}）", rc));
  packed.resize(packed_len);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, w);
  put_u32(ihdr, h);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(static_cast<char>(kColorType[static_cast<size_t>(channels)]));
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

std::optional<ImageSize> read_image_size(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  int w = 0;
  int h = 0;
  int comp = 0;
  if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                            &w, &h, &comp) == 0 ||
      w <= 0 || h <= 0) {
    if (const auto codec = probe_codec_picture(bytes)) return ImageSize{codec->width, codec->height};
    return std::nullopt;
  }
  return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

int image_error_status(std::string_view error) {
  return error == kImageDecodeBusyText ? 503 : 400;
}

uint32_t request_image_max_px() {
  static std::once_flag once;
  static uint32_t value = kDefaultImageMaxPx;
  std::call_once(once, [] {
    if (auto config = load_config()) value = std::max(config->image_max_px, kMinImageMaxPx);
  });
  return value;
}

std::chrono::milliseconds image_decode_wait() {
  return platform::env_milliseconds(kImageDecodeWaitEnv, kImageDecodeWait);
}

DecodeBudget& image_decode_budget() {
  static DecodeBudget budget(kImageDecodeBudgetBytes);
  return budget;
}

uint64_t decoder_allowance(const DecodeShape& shape) {
  const uint64_t sample = shape.hdr ? 4 : shape.sixteen_bit ? 2 : 1;
  const uint64_t in_px = static_cast<uint64_t>(shape.file_channels) * sample;
  const uint64_t out_px = static_cast<uint64_t>(shape.channels);
  // Block-aligned formats pad each side by up to 16 pixels.
  const uint64_t padded =
      (static_cast<uint64_t>(shape.width) + 16) * (static_cast<uint64_t>(shape.height) + 16);
  const uint64_t estimate = padded * (2 * in_px + 2 * out_px + 2) + 2 * shape.encoded_bytes + (1u << 20);
  return std::min(estimate, kDecoderAllocLimit);
}

uint64_t resize_reservation(const DecodeShape& shape, uint32_t new_width, uint32_t new_height) {
  const uint64_t w = shape.width;
  const uint64_t h = shape.height;
  const uint64_t ch = static_cast<uint64_t>(shape.channels);
  const uint64_t nw = new_width;
  const uint64_t nh = new_height;
  const uint64_t out = nw * nh * ch;
  const uint64_t taps = 8 * (w + h + nw + nh) + 64 * (nw + nh);
  const uint64_t rows = (2 * ((h + nh - 1) / nh) + 4) * nw * ch * sizeof(float);
  // The resized pixels, the unfiltered rows of the PNG and their compressed form.
  const uint64_t encode = out + 2 * (out + nh) + (1u << 16);
  return taps + rows + encode;
}

namespace {

ImageResult too_many_pixels(uint64_t width, uint64_t height) {
  return std::unexpected(fmt::format("图像像素过多（{}×{}），超过解码上限（约 {} 万像素）；请缩小后再传",
                                     width, height, kMaxImagePixels / 10000));
}

// The size of the shrunk picture: each side scaled to put the longest at
// `max_px`, then the largest size of the source's proportions within both.
ImageSize shrunk_size(uint64_t width, uint64_t height, uint32_t max_px) {
  const uint64_t longest = std::max(width, height);
  const float scale = static_cast<float>(max_px) / static_cast<float>(longest);
  const auto target = [&](uint64_t side) {
    const float v = std::round(static_cast<float>(side) * scale);
    return static_cast<uint32_t>(std::max(v, 1.0f));
  };
  const uint32_t tw = target(width);
  const uint32_t th = target(height);
  const double ratio = std::min(static_cast<double>(tw) / static_cast<double>(width),
                                static_cast<double>(th) / static_cast<double>(height));
  return {static_cast<uint32_t>(std::max(std::round(static_cast<double>(width) * ratio), 1.0)),
          static_cast<uint32_t>(std::max(std::round(static_cast<double>(height) * ratio), 1.0))};
}

// `max_px` is asked for only when the picture is larger than the smallest
// limit there can be, so small pictures never need the configuration.
ImageResult prepare_with_limit(std::string bytes, const std::function<uint32_t()>& max_px_of) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(
        fmt::format("图像过大（{} 字节，上限 {}），请压缩后再传", bytes.size(), kMaxImagePayloadBytes));
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0;
  int h = 0;
  int comp = 0;
  std::optional<CodecPicture> codec;
  if (stbi_info_from_memory(data, len, &w, &h, &comp) == 0 || w <= 0 || h <= 0) {
    codec = probe_codec_picture(bytes);
    // What no decoder here can measure goes on as it came; the vision
    // component decides what to do with it.
    if (!codec) return bytes;
    w = static_cast<int>(std::min<uint32_t>(codec->width, std::numeric_limits<int>::max()));
    h = static_cast<int>(std::min<uint32_t>(codec->height, std::numeric_limits<int>::max()));
  }
  const auto width = codec ? uint64_t{codec->width} : static_cast<uint64_t>(w);
  const auto height = codec ? uint64_t{codec->height} : static_cast<uint64_t>(h);
  if (width * height > kMaxImagePixels) return too_many_pixels(width, height);
  const uint64_t longest = std::max(width, height);
  // The vision side reads the built-in decoder's formats, so pictures of
  // the other codecs are re-encoded as PNG even when small enough.
  if (!codec && longest <= kMinImageMaxPx) return bytes;
  const uint32_t max_px = max_px_of();
  if (!codec && longest <= max_px) return bytes;

  DecodeShape shape;
  shape.width = static_cast<uint32_t>(width);
  shape.height = static_cast<uint32_t>(height);
  shape.file_channels = codec ? codec->channels : std::clamp(comp, 1, 4);
  shape.channels = shape.file_channels;
  shape.sixteen_bit = !codec && stbi_is_16_bit_from_memory(data, len) != 0;
  shape.hdr = codec ? codec->codec == PictureCodec::Exr : stbi_is_hdr_from_memory(data, len) != 0;
  shape.encoded_bytes = bytes.size();
  const ImageSize target =
      longest <= max_px ? ImageSize{shape.width, shape.height} : shrunk_size(width, height, max_px);
  const uint64_t allowance = decoder_allowance(shape);
  auto lease = image_decode_budget().acquire(
      allowance + resize_reservation(shape, target.width, target.height), image_decode_wait());
  if (!lease) return std::unexpected(std::string(kImageDecodeBusyText));

  const int channels = shape.channels;
  const auto shrink = [&](const uint8_t* src) {
    if (target.width == width && target.height == height) {
      return std::vector<uint8_t>(src, src + width * height * static_cast<uint64_t>(channels));
    }
    return resize_triangle(src, shape.width, shape.height, channels, target.width, target.height);
  };
  std::vector<uint8_t> resized;
  if (codec) {
    auto pixels = decode_codec_picture(bytes, *codec, allowance);
    if (!pixels) return std::unexpected(std::string(kImageDecodeFailedPrefix) + pixels.error());
    resized = shrink(pixels->data());
  } else {
    decoder_memory::Scope scope(allowance);
    int dw = 0;
    int dh = 0;
    int dcomp = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data, len, &dw, &dh, &dcomp, channels), stbi_image_free);
    if (!pixels) {
      const std::string why = scope.exceeded() ? fmt::format("解码所需内存超过上限（{} 字节）", allowance)
                                               : std::string(stbi_failure_reason());
      return std::unexpected(std::string(kImageDecodeFailedPrefix) + why);
    }
    resized = shrink(pixels.get());
  }
  bytes = std::string();  // the source is no longer needed while the PNG is made
  auto png = encode_png(resized, target.width, target.height, channels);
  if (!png) return std::unexpected(std::string(kImageEncodeFailedPrefix) + png.error());
  return std::move(*png);
}

}  // namespace

ImageResult prepare_request_image(std::string bytes, uint32_t max_px) {
  return prepare_with_limit(std::move(bytes), [max_px] { return std::max(max_px, kMinImageMaxPx); });
}

ImageResult prepare_request_image(std::string bytes) {
  return prepare_with_limit(std::move(bytes), request_image_max_px);
}

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("长度 {} 不是 4 的倍数", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> v{};
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0 || (v[k] = base64_value(c)) < 0) {
        return std::unexpected(fmt::format("第 {} 个字符 {:?} 无效", i + k, c));
      }
    }
    if (pad == 2 && text[i + 2] != '=') return std::unexpected(fmt::format("第 {} 个字符填充无效", i + 2));
    const uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) {
      return std::unexpected(fmt::format("第 {} 个字符含多余位", i + 3 - static_cast<size_t>(pad)));
    }
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<char>(n));
  }
  return out;
}

ImageResult decode_base64_image(std::string_view payload) {
  auto bytes = decode_base64_strict(records::strip_base64_whitespace(payload));
  if (!bytes) return std::unexpected(std::string(kImageBase64FailedPrefix) + bytes.error());
  if (bytes->empty()) return std::unexpected(std::string(kImageEmptyText));
  if (bytes->size() > kMaxImagePayloadBytes) {
    return std::unexpected(
        fmt::format("图像过大（{} 字节，上限 {}），请压缩后再传", bytes->size(), kMaxImagePayloadBytes));
  }
  return prepare_request_image(std::move(*bytes));
}

std::optional<DataUrl> split_data_url(std::string_view url) {
  if (!url.starts_with("data:")) return std::nullopt;
  const std::string_view rest = url.substr(5);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, comma);
  DataUrl out{trim_space(header.substr(0, header.find(';'))), false, rest.substr(comma + 1)};
  while (true) {
    const size_t semi = header.find(';');
    if (equals_ignore_ascii_case(trim_space(header.substr(0, semi)), "base64")) out.base64 = true;
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return out;
}

ImageResult parse_image_data_url(std::string_view url) {
  if (!url.starts_with("data:")) return std::unexpected(std::string(kImageRemoteUrlText));
  const auto parts = split_data_url(url);
  if (!parts) return std::unexpected(std::string(kImageNoCommaText));
  if (!parts->base64) return std::unexpected(std::string(kImageNotBase64Text));
  return decode_base64_image(parts->payload);
}

namespace {

constexpr std::string_view kFilePart = "file";

std::expected<std::string, std::string> chat_file_text(const records::openai::FileSpec& spec) {
  if (!spec.file_data) {
    if (spec.file_id) return std::unexpected(file_reference_refusal(kFilePart, "file_id"));
    return std::unexpected(file_missing_refusal(kFilePart, "file.file_data"));
  }
  auto file = file_from_base64(kFilePart, *spec.file_data, spec.filename);
  if (!file) return std::unexpected(std::move(file.error()));
  return attached_file_text(*file);
}

}  // namespace

std::expected<protocol::ChatMessage, std::string> flatten_request_message(
    const records::openai::ReqMessage& message) {
  protocol::ChatMessage out;
  out.role = message.role;
  out.tool_call_id = message.tool_call_id.value_or(std::string());
  if (message.content) {
    if (const auto* text = std::get_if<std::string>(&*message.content)) {
      out.content = *text;
    } else {
      for (const auto& part : std::get<std::vector<records::openai::ContentPart>>(*message.content)) {
        if (const auto* t = std::get_if<records::openai::TextPart>(&part)) {
          append_part_text(out.content, t->text);
        } else if (const auto* img = std::get_if<records::openai::ImageUrlPart>(&part)) {
          auto image = parse_image_data_url(img->image_url.url);
          if (!image) return std::unexpected(std::move(image.error()));
          out.images.push_back(std::move(*image));
        } else if (const auto* file = std::get_if<records::openai::FilePart>(&part)) {
          auto file_text = chat_file_text(file->file);
          if (!file_text) return std::unexpected(std::move(file_text.error()));
          append_part_text(out.content, *file_text);
        } else if (std::holds_alternative<records::openai::InputAudioPart>(part)) {
          return std::unexpected(std::string(kAudioInChatText));
        }
      }
    }
  }
  for (auto& call : records::convert_request_tool_calls(message.tool_calls)) {
    out.tool_calls.push_back({std::move(call.id), std::move(call.name), std::move(call.arguments)});
  }
  // What OpenAI clients send with tool calls; templates may test for it.
  out.null_content = !message.content && !out.tool_calls.empty() && out.role == "assistant";
  return out;
}

}  // namespace ardvex::http
