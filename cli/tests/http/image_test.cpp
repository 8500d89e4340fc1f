// Request images: data URLs, strict base64, size and pixel caps, the shrink
// to the longest side kept and what it draws from the decode budget, the
// decoder's allocation limit, the refusal of pictures that cannot be
// measured, and the flattening of chat messages.
#include <gtest/gtest.h>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "picture_fixtures.hpp"
#include "serve/http/request_image.hpp"

namespace ardvex::http {
namespace {

using test::encode_base64;

// A gradient picture, so a resize that drops or mixes up rows shows.
std::string png_picture(uint32_t w, uint32_t h, int channels = 3) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * static_cast<size_t>(channels));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        px[(static_cast<size_t>(y) * w + x) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
            static_cast<uint8_t>(c == 0 ? x * 255 / std::max(w - 1, 1u) : y * 255 / std::max(h - 1, 1u));
      }
    }
  }
  return encode_png(px, w, h, channels).value();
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
      {"not a picture", "data:image/png;base64," + encode_base64("hello world, not a picture"),
       std::string(kImageUnknownFormatText)},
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
}

}  // namespace
}  // namespace ardvex::http
