// Request images: data URLs, strict base64, size and pixel caps, the shrink
// to the longest side kept and what it draws from the decode budget, the
// decoder's allocation limit, WebP, TIFF, QOI, Farbfeld, ICO, DDS and
// OpenEXR pictures (ours and another encoder's), data in formats no decoder
// here reads, and the flattening of chat messages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/picture_pixels.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "picture_fixtures.hpp"
#include "serve/http/request_image.hpp"

namespace ardvex::http {
namespace {

using test::encode_base64;

// A gradient, so a resize that drops or mixes up rows shows.
std::vector<uint8_t> gradient(uint32_t w, uint32_t h, int channels) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * static_cast<size_t>(channels));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        px[(static_cast<size_t>(y) * w + x) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
            static_cast<uint8_t>(c == 3   ? 200  // a translucent alpha channel
                                 : c == 0 ? x * 255 / std::max(w - 1, 1u)
                                          : y * 255 / std::max(h - 1, 1u));
      }
    }
  }
  return px;
}

std::string png_picture(uint32_t w, uint32_t h, int channels = 3) {
  return encode_png(gradient(w, h, channels), w, h, channels).value();
}

// Only the signature, the header and the start of the first data chunk of a
// PNG: enough to measure, nothing to decode.
std::string png_header_only(uint32_t w, uint32_t h) {
  std::string full = png_picture(1, 1);
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) full[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, w);
  put(20, h);
  return full.substr(0, 41);
}

TEST(ServeApiImages, Base64IsStrict) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"padded", "YWI=", "ab"},
      {"double padding", "YQ==", "a"},
      {"no padding needed", "YWJj", "abc"},
      {"missing padding", "YWI", std::nullopt},
      {"url-safe alphabet", "-_-_", std::nullopt},
      {"stray bits after the last symbol", "YWJ=", std::nullopt},
      {"padding in the middle", "YQ==YWJj", std::nullopt},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_base64_strict(c.text);
    EXPECT_EQ(got.has_value(), c.decoded.has_value());
    if (got && c.decoded) {
      EXPECT_EQ(*got, *c.decoded);
    }
  }
}

TEST(ServeApiImages, DataUrlsAreReadOrRefused) {
  const std::string png = png_picture(4, 3);
  const std::string b64 = encode_base64(png);
  std::string broken = b64;
  broken.insert(8, "\n");
  broken.insert(3, "\r\n ");
  struct Case {
    const char* name;
    std::string url;
    std::string error;  // empty: the picture comes back unchanged
  };
  const std::vector<Case> cases = {
      {"media type and marker", "data:image/png;base64," + b64, ""},
      {"marker alone", "data:;base64," + b64, ""},
      {"marker in mixed case with spaces", "data:image/png; BaSe64 ," + b64, ""},
      {"lines broken in the payload", "data:image/png;base64," + broken, ""},
      {"remote url", "https://example.com/a.png", std::string(kImageRemoteUrlText)},
      {"data prefix in capitals", "DATA:image/png;base64," + b64, std::string(kImageRemoteUrlText)},
      {"no comma", "data:image/png;base64", std::string(kImageNoCommaText)},
      {"no base64 marker", "data:image/png," + b64, std::string(kImageNotBase64Text)},
      {"empty payload", "data:image/png;base64,", std::string(kImageEmptyText)},
      {"bad base64", "data:image/png;base64,@@@@", std::string(kImageBase64FailedPrefix)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_image_data_url(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, png);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }
  }
}

TEST(ServeApiImages, PayloadOverThirtyTwoMebibytesIsRefused) {
  const std::string payload(kMaxImagePayloadBytes + 1, '\0');
  auto got = decode_base64_image(encode_base64(payload));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "图像过大（33554433 字节，上限 33554432），请压缩后再传");
}

TEST(ServeApiImages, PicturesShrinkToTheLongestSideKept) {
  struct Case {
    const char* name;
    uint32_t w, h;
    uint32_t max_px;
    std::optional<std::pair<uint32_t, uint32_t>> resized;  // none: returned unchanged
  };
  const std::vector<Case> cases = {
      {"4000 x 3000", 4000, 3000, 2048, std::pair{2048u, 1536u}},
      {"within the limit", 2048, 1000, 2048, std::nullopt},
      {"one pixel wide", 1, 5000, 2048, std::pair{1u, 2048u}},
      {"small limit", 600, 300, 256, std::pair{256u, 128u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = png_picture(c.w, c.h);
    auto got = prepare_request_image(png, c.max_px);
    ASSERT_TRUE(got.has_value()) << got.error();
    if (!c.resized) {
      EXPECT_EQ(*got, png);
      continue;
    }
    EXPECT_TRUE(got->starts_with("\x89PNG\r\n\x1a\n"));
    auto size = read_image_size(*got);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, c.resized->first);
    EXPECT_EQ(size->height, c.resized->second);
  }
}

// The engine's own decode: a PNG larger than the decoder takes is refused
// by its size, not as a format nobody knows.
TEST(ServeApiImages, APictureTooLargeForTheDecoderIsRefusedByItsSize) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{20000, 20000}, {8192, 8193}, {1, 67108865}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    const auto decoded = decode_picture_rgb(png_header_only(w, h));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), fmt::format("图像像素过多（{}×{}），超过解码上限", w, h));
  }
}

TEST(ServeApiImages, PixelCapHoldsBeforeDecoding) {
  auto over = prepare_request_image(png_header_only(8192, 8193), 2048);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "图像像素过多（8192×8193），超过解码上限（约 6710 万像素）；请缩小后再传");
  // Exactly at the cap the header passes; with a large enough limit the bytes pass as they are.
  const std::string at_cap = png_header_only(8192, 8192);
  auto kept = prepare_request_image(at_cap, 8192);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, at_cap);
  // A header that promises pixels the file does not hold fails at the decode.
  auto truncated = prepare_request_image(at_cap, 2048);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().starts_with(kImageDecodeFailedPrefix)) << truncated.error();
}

TEST(ServeApiImages, ShrinkKeepsEveryRowAndColumnInPlace) {
  // Channel 0 grows along x, the others along y: a row or column taken from
  // the wrong place shows as a value off its line.
  const uint32_t w = 600;
  const uint32_t h = 300;
  auto got = prepare_request_image(png_picture(w, h), 256);
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto out = test::read_unfiltered_png(*got);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->width, 256u);
  ASSERT_EQ(out->height, 128u);
  ASSERT_EQ(out->channels, 3);
  const auto at = [&](uint32_t x, uint32_t y, size_t c) {
    return static_cast<int>(out->data[(static_cast<size_t>(y) * out->width + x) * 3 + c]);
  };
  // Away from the borders each value is the source's at the same relative place.
  const auto expected = [](uint32_t i, uint32_t n, uint32_t src) {
    return 255.0 * ((i + 0.5) * src / n - 0.5) / (src - 1);
  };
  for (uint32_t y = 2; y + 2 < out->height; ++y) {
    for (uint32_t x = 2; x + 2 < out->width; ++x) {
      ASSERT_NEAR(at(x, y, 0), expected(x, out->width, w), 2.0) << x << "," << y;
      ASSERT_NEAR(at(x, y, 1), expected(y, out->height, h), 2.0) << x << "," << y;
      ASSERT_EQ(at(x, y, 2), at(x, y, 1));
    }
  }
}

TEST(ServeApiImages, FullDecodeHoldsItsShareOfTheBudgetUntilItEnds) {
  const uint64_t granted = image_decode_budget().granted();
  auto shrunk = prepare_request_image(png_picture(3000, 40), 2048);
  ASSERT_TRUE(shrunk.has_value()) << shrunk.error();
  auto kept = prepare_request_image(png_picture(2048, 40), 2048);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(image_decode_budget().granted(), granted + 1);  // only the shrink decodes
  EXPECT_EQ(image_decode_budget().in_use(), 0u);
  EXPECT_GE(image_decode_budget().peak(), decoder_allowance({3000, 40, 3, 3, false, false, 0}));
}

TEST(ServeApiImages, DecoderStopsAtItsAllocationLimit) {
  // Grey and RGB bombs at the pixel cap decode within 512 MiB; RGBA needs the
  // inflated rows and the picture at once, which is just over it.
  auto grey = prepare_request_image(test::png_bomb(8192, 8192, 1), 2048);
  ASSERT_TRUE(grey.has_value()) << grey.error();
  EXPECT_EQ(read_image_size(*grey)->width, 2048u);
  auto rgba = prepare_request_image(test::png_bomb(8192, 8192, 4), 2048);
  ASSERT_FALSE(rgba.has_value());
  EXPECT_EQ(rgba.error(), "图像解码失败: 解码所需内存超过上限（536870912 字节）");
  EXPECT_EQ(image_decode_budget().in_use(), 0u);
}

TEST(ServeApiImages, CodecPicturesAreMeasuredAndBecomePng) {
  struct Case {
    const char* name;
    std::string (*encode)(const std::vector<uint8_t>&, uint32_t, uint32_t, int);
    uint32_t w, h;
    int channels;
    std::pair<uint32_t, uint32_t> png;  // the size of the PNG that comes back
    int png_channels;
  };
  const std::vector<Case> cases = {
      {"large webp shrinks", test::encode_webp, 600, 300, 3, {256, 128}, 3},
      {"small webp keeps its size", test::encode_webp, 40, 20, 3, {40, 20}, 3},
      {"webp with alpha", test::encode_webp, 300, 30, 4, {256, 26}, 4},
      {"large tiff shrinks", test::encode_tiff, 300, 600, 3, {128, 256}, 3},
      {"small tiff keeps its size", test::encode_tiff, 20, 40, 3, {20, 40}, 3},
      {"tiff with alpha", test::encode_tiff, 30, 300, 4, {26, 256}, 4},
      {"large qoi shrinks", test::encode_qoi, 600, 300, 3, {256, 128}, 3},
      {"small qoi with alpha", test::encode_qoi, 40, 20, 4, {40, 20}, 4},
      {"large farbfeld shrinks", test::encode_farbfeld, 300, 600, 4, {128, 256}, 4},
      {"small farbfeld of rgb", test::encode_farbfeld, 20, 40, 3, {20, 40}, 4},
      {"large icon of a png shrinks", test::encode_ico_png, 600, 300, 4, {256, 128}, 4},
      {"icon of a bitmap", test::encode_ico_bmp, 200, 100, 4, {200, 100}, 4},
      {"large dds shrinks", test::encode_dds, 600, 300, 4, {256, 128}, 4},
      {"small dds without alpha", test::encode_dds, 40, 20, 3, {40, 20}, 3},
      {"large exr shrinks", test::encode_exr, 300, 600, 3, {128, 256}, 3},
      {"small exr with alpha", test::encode_exr, 40, 20, 4, {40, 20}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string encoded = c.encode(gradient(c.w, c.h, c.channels), c.w, c.h, c.channels);
    ASSERT_FALSE(encoded.empty());
    ASSERT_EQ(read_image_size(encoded).value().width, c.w);
    auto got = prepare_request_image(encoded, 256);
    ASSERT_TRUE(got.has_value()) << got.error();
    const auto out = test::read_unfiltered_png(*got);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width, c.png.first);
    EXPECT_EQ(out->height, c.png.second);
    EXPECT_EQ(out->channels, c.png_channels);
    // The gradient survives: channel 0 rises along x, channel 1 along y.
    const auto at = [&](uint32_t x, uint32_t y, size_t ch) {
      return static_cast<int>(out->data[(static_cast<size_t>(y) * out->width + x) * out->channels + ch]);
    };
    EXPECT_LT(at(0, 0, 0), at(out->width - 1, 0, 0));
    EXPECT_LT(at(0, 0, 1), at(0, out->height - 1, 1));
    EXPECT_NEAR(at(out->width - 1, out->height - 1, 0), 255, 8);
    if (c.png.first == c.w) {  // not resampled: the pixels themselves
      const auto source = gradient(c.w, c.h, c.channels);
      EXPECT_NEAR(at(c.w / 2, c.h / 2, 0),
                  source[(static_cast<size_t>(c.h / 2) * c.w + c.w / 2) * c.channels], 1);
    }
    if (c.channels == 4) {
      EXPECT_EQ(at(0, 0, 3), 200);
    } else if (c.png_channels == 4) {
      EXPECT_EQ(at(0, 0, 3), 255);
    }
  }
}

// A 3000 x 2000 picture in each of these formats comes back as the PNG a
// PNG of that size becomes.
TEST(ServeApiImages, LargePicturesOfEveryCodecShrinkLikeAPng) {
  constexpr uint32_t kW = 3000;
  constexpr uint32_t kH = 2000;
  const auto pixels = gradient(kW, kH, 3);
  const auto png = prepare_request_image(encode_png(pixels, kW, kH, 3).value(), 2048);
  ASSERT_TRUE(png.has_value()) << png.error();
  const auto expected = test::read_unfiltered_png(*png).value();
  ASSERT_EQ(expected.width, 2048u);
  ASSERT_EQ(expected.height, 1365u);
  for (const auto& [name, encode] : std::vector<
           std::pair<const char*, std::string (*)(const std::vector<uint8_t>&, uint32_t, uint32_t, int)>>{
           {"qoi", test::encode_qoi},
           {"exr", test::encode_exr},
           {"farbfeld", test::encode_farbfeld},
           {"ico", test::encode_ico_png}}) {
    SCOPED_TRACE(name);
    auto got = prepare_request_image(encode(pixels, kW, kH, 3), 2048);
    ASSERT_TRUE(got.has_value()) << got.error();
    const auto out = test::read_unfiltered_png(*got).value();
    EXPECT_EQ(out.width, expected.width);
    EXPECT_EQ(out.height, expected.height);
    ASSERT_GE(out.channels, 3);
    int worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(out.width) * out.height; ++i) {
      for (size_t c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(out.data[i * out.channels + c] - expected.data[i * 3 + c]));
      }
    }
    EXPECT_LE(worst, 1);
  }
}

// Pictures as another encoder writes them: QOI, icons holding a bitmap or a
// PNG, and OpenEXR of half floats in zip-compressed blocks of sixteen lines.
TEST(ServeApiImages, PicturesOfAnotherEncoderAreRead) {
  testing::TempHome home;
  struct Case {
    const char* file;
    std::vector<std::string> codec;
    uint32_t size;  // the test pattern is square
    uint32_t png;   // the side that comes back
  };
  const std::vector<Case> cases = {
      {"frame.qoi", {"-c:v", "qoi"}, 300, 256},
      {"bitmap.ico", {"-c:v", "bmp", "-pix_fmt", "bgra"}, 200, 200},
      {"png.ico", {"-c:v", "png", "-pix_fmt", "rgba"}, 128, 128},
      {"frame.exr",
       {"-c:v", "exr", "-compression", "zip16", "-format", "half", "-pix_fmt", "gbrpf32le"},
       300,
       256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = home.path() / c.file;
    const std::string side = std::to_string(c.size);
    platform::SpawnOptions make;
    make.program = "/usr/bin/ffmpeg";
    make.args = {"-nostdin",
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "testsrc=size=" + side + "x" + side + ":rate=1:duration=1",
                 "-frames:v",
                 "1"};
    make.args.insert(make.args.end(), c.codec.begin(), c.codec.end());
    make.args.push_back(path.string());
    auto maker = platform::ChildProcess::spawn(make);
    ASSERT_TRUE(maker.has_value());
    ASSERT_EQ(maker->wait(), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(read_image_size(bytes).value().width, c.size);
    auto got = prepare_request_image(bytes, 256);
    ASSERT_TRUE(got.has_value()) << got.error();
    const auto out = test::read_unfiltered_png(*got).value();
    EXPECT_EQ(out.width, c.png);
    EXPECT_EQ(out.height, c.png);
    // The test pattern's colour bars: far from one flat colour.
    const auto [lo, hi] = std::minmax_element(out.data.begin(), out.data.end());
    EXPECT_LT(*lo, 40);
    EXPECT_GT(*hi, 200);
  }
}

// Block-compressed DDS: each 4 x 4 block is two colours and what lies between.
TEST(ServeApiImages, DdsBlocksDecode) {
  std::string dds = test::encode_dds(gradient(8, 4, 4), 8, 4, 4).substr(0, 128);
  dds[80] = 0x4;  // a four-character code instead of masks
  dds.replace(84, 4, "DXT1");
  const auto block = [](uint16_t c0, uint16_t c1, uint32_t indices) {
    std::string b;
    for (uint32_t v : {uint32_t{c0}, uint32_t{c1}}) b += {static_cast<char>(v), static_cast<char>(v >> 8)};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(indices >> (8 * i)));
    return b;
  };
  dds += block(0xF800, 0x001F, 0x00000000);  // all red
  dds += block(0xF800, 0x001F, 0xAAAAAAAA);  // all the colour two thirds red, one third blue
  auto got = prepare_request_image(dds, 256);
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto out = test::read_unfiltered_png(*got).value();
  ASSERT_EQ(out.width, 8u);
  ASSERT_EQ(out.channels, 4);
  const auto px = [&](uint32_t x, uint32_t y) {
    const size_t i = (static_cast<size_t>(y) * out.width + x) * 4;
    return std::vector<int>{out.data[i], out.data[i + 1], out.data[i + 2], out.data[i + 3]};
  };
  EXPECT_EQ(px(1, 2), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(px(6, 1), (std::vector<int>{170, 0, 85, 255}));

  // The same pixels as masked 32-bit data, named by the extended header's
  // format number (B8G8R8A8) instead of by masks.
  const std::string plain = test::encode_dds(gradient(40, 20, 4), 40, 20, 4);
  std::string extended = plain.substr(0, 128);
  extended[80] = 0x4;
  extended.replace(84, 4, "DX10");
  std::string header(20, '\0');
  header[0] = 87;
  header[4] = 3;  // a two-dimensional texture
  extended += header + plain.substr(128);
  auto from_plain = prepare_request_image(plain, 256);
  auto from_extended = prepare_request_image(extended, 256);
  ASSERT_TRUE(from_plain.has_value() && from_extended.has_value());
  EXPECT_EQ(*from_extended, *from_plain);
}

TEST(ServeApiImages, DamagedCodecPicturesAreRefused) {
  const auto pixels = gradient(300, 300, 3);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"qoi", test::encode_qoi(pixels, 300, 300, 3)},
      {"farbfeld", test::encode_farbfeld(pixels, 300, 300, 3)},
      {"dds", test::encode_dds(pixels, 300, 300, 3)},
      {"exr", test::encode_exr(pixels, 300, 300, 3)},
  };
  for (const auto& [name, whole] : cases) {
    SCOPED_TRACE(name);
    auto got = prepare_request_image(whole.substr(0, whole.size() / 2), 256);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("图像解码失败: ")) << got.error();
    EXPECT_EQ(image_decode_budget().in_use(), 0u);
  }
}

TEST(ServeApiImages, WebpAndTiffOverThePixelCapAreRefused) {
  // Headers only: the refusal comes before any pixel is decoded.
  std::string webp = test::encode_webp(gradient(16, 16, 3), 16, 16, 3);
  // A lossless bitstream stores width - 1 and height - 1 in 14 bits each after its signature byte.
  const uint32_t bits = (8192u - 1) | (8193u - 1) << 14;
  for (int i = 0; i < 4; ++i) webp[21 + static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i) & 0xff);
  auto big_webp = prepare_request_image(webp, 2048);
  ASSERT_FALSE(big_webp.has_value());
  EXPECT_EQ(big_webp.error(), "图像像素过多（8192×8193），超过解码上限（约 6710 万像素）；请缩小后再传");

  const std::string tiff = test::encode_tiff(gradient(4, 4, 3), 4, 4, 3);
  ASSERT_FALSE(tiff.empty());
  std::string patched = tiff;
  // Find the width and length entries (tags 256 and 257, LONG or SHORT) in the little-endian IFD.
  const auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(patched[at + static_cast<size_t>(i)]);
    return v;
  };
  ASSERT_EQ(patched.substr(0, 2), "II");
  const size_t ifd = u32(4);
  const size_t count = static_cast<uint8_t>(patched[ifd]) | static_cast<uint8_t>(patched[ifd + 1]) << 8;
  for (size_t e = 0; e < count; ++e) {
    const size_t at = ifd + 2 + e * 12;
    const int tag = static_cast<uint8_t>(patched[at]) | static_cast<uint8_t>(patched[at + 1]) << 8;
    if (tag != 256 && tag != 257) continue;
    const uint32_t v = tag == 256 ? 8192 : 8193;
    patched[at + 2] = 4;  // LONG
    patched[at + 3] = 0;
    for (int i = 0; i < 4; ++i)
      patched[at + 8 + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xff);
  }
  auto big_tiff = prepare_request_image(patched, 2048);
  ASSERT_FALSE(big_tiff.has_value());
  EXPECT_EQ(big_tiff.error(), "图像像素过多（8192×8193），超过解码上限（约 6710 万像素）；请缩小后再传");
}

TEST(ServeApiImages, DataNoDecoderReadsPassesUnchanged) {
  // Formats without a decoder here, and bytes of no format at all, go on as
  // they came, large or not; the vision side refuses them.
  const std::vector<std::string> inputs = {
      "hello world, not a picture",
      std::string("\0\0\0\x20"
                  "ftypisom\0\0\x02\0isomiso2mp41",
                  32) +
          std::string(1 << 20, '\x7f'),
      std::string(3 << 20, '\x01'),
  };
  for (const auto& bytes : inputs) {
    auto got = prepare_request_image(bytes, 256);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, bytes);
  }
  auto url = parse_image_data_url("data:image/png;base64," + encode_base64("not a picture"));
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, "not a picture");
}

TEST(ServeApiImages, ConfiguredLimitIsRaisedToTwoHundredFiftySix) {
  testing::TempHome home;
  Config config = default_config();
  config.image_max_px = 100;
  ASSERT_TRUE(save_config(config).has_value());
  EXPECT_EQ(request_image_max_px(), 256u);
}

TEST(ServeApiImages, MessagesFlattenTextsImagesAndToolCalls) {
  using namespace records::openai;
  const std::string png = png_picture(2, 2);
  const ImageUrlPart good{{"data:image/png;base64," + encode_base64(png)}};
  const ImageUrlPart remote{{"http://x/y.png"}};
  struct Case {
    const char* name;
    std::optional<ReqContent> content;
    std::string text;
    size_t images;
    std::string error = {};
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "", 0},
      {"plain", ReqContent(std::string("hi")), "hi", 0},
      {"a, empty, b", ReqContent(std::vector<ContentPart>{TextPart{"a"}, TextPart{""}, TextPart{"b"}}),
       "a\n\nb", 0},
      {"empty, b", ReqContent(std::vector<ContentPart>{TextPart{""}, TextPart{"b"}}), "b", 0},
      {"text, image, other", ReqContent(std::vector<ContentPart>{TextPart{"t"}, good, OtherPart{}}), "t", 1},
      {"second image remote", ReqContent(std::vector<ContentPart>{good, remote}), "", 0,
       std::string(kImageRemoteUrlText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReqMessage m{"user", c.content, {}, std::nullopt};
    auto got = flatten_request_message(m);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->role, "user");
    EXPECT_EQ(got->content, c.text);
    EXPECT_FALSE(got->null_content);  // only an assistant's calls carry a null content
    ASSERT_EQ(got->images.size(), c.images);
    if (c.images) {
      EXPECT_EQ(got->images[0], png);
    }
  }
  ReqMessage assistant{"assistant",
                       std::nullopt,
                       {{"c1", {"f", ""}}, {"c2", {"g", "  \n"}}, {"", {"h", R"({"a":1})"}}},
                       std::nullopt};
  auto flat = flatten_request_message(assistant);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->tool_calls, (std::vector<protocol::ParsedToolCall>{
                                  {"c1", "f", "{}"}, {"c2", "g", "{}"}, {"", "h", R"({"a":1})"}}));
  EXPECT_TRUE(flat->null_content);  // kept as the client sent it
  assistant.content = ReqContent(std::string());
  auto with_text = flatten_request_message(assistant);
  ASSERT_TRUE(with_text.has_value());
  EXPECT_FALSE(with_text->null_content);
}

}  // namespace
}  // namespace ardvex::http
