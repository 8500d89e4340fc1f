#include "ardvex/onnx/asr/cmvn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ardvex/common/platform.hpp"
#include "asr_fixture.hpp"

namespace ardvex::onnx::asr {
namespace {

std::string int32_le(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

std::string header(std::string_view token, int32_t rows, int32_t cols) {
  return std::string("\0B", 2) + std::string(token) + "\x04" + int32_le(rows) + "\x04" + int32_le(cols);
}

std::string float_values(const std::vector<float>& values) {
  std::string s(values.size() * 4, '\0');
  std::memcpy(s.data(), values.data(), s.size());
  return s;
}

// 2 × 3: dimension 2, three frames.
std::string small_matrix() {
  return header("FM ", 2, 3) + float_values({3.0f, 6.0f, 3.0f, 5.0f, 14.0f, 0.0f});
}

// The reference normalises the numpy features with statistics computed in
// double precision; the read and the in-place normalisation agree to 1e-4 on
// values of unit scale.
TEST(OnnxAsrCmvn, NormalisesLikeTheIndependentReference) {
  auto stats = read_cmvn(testing::kData / "cmvn.ark");
  ASSERT_TRUE(stats) << stats.error().context;
  ASSERT_EQ(stats->dim(), 80u);
  auto features = testing::read_f32(testing::kData / "fbank_expected.f32");
  const auto expected = testing::read_f32(testing::kData / "cmvn_expected.f32");
  ASSERT_TRUE(apply_cmvn(*stats, features, 80));
  ASSERT_EQ(features.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(features[i], expected[i], 1e-4f) << i;
}

TEST(OnnxAsrCmvn, FloatAndDoubleFilesAgree) {
  auto single = read_cmvn(testing::kData / "cmvn.ark");
  auto dual = read_cmvn(testing::kData / "cmvn_double.ark");
  ASSERT_TRUE(single && dual);
  for (std::size_t k = 0; k < 80; ++k) {
    EXPECT_FLOAT_EQ(single->means[k], dual->means[k]) << k;
    EXPECT_FLOAT_EQ(single->inverse_std[k], dual->inverse_std[k]) << k;
  }
}

TEST(OnnxAsrCmvn, ReadsMeansAndInverseDeviations) {
  auto stats = parse_cmvn(small_matrix() + "trailing bytes are ignored");
  ASSERT_TRUE(stats) << stats.error().context;
  ASSERT_EQ(stats->dim(), 2u);
  EXPECT_FLOAT_EQ(stats->means[0], 1.0f);
  EXPECT_FLOAT_EQ(stats->means[1], 2.0f);
  EXPECT_FLOAT_EQ(stats->inverse_std[0], static_cast<float>(1.0 / std::sqrt(5.0 / 3.0 - 1.0)));
  EXPECT_FLOAT_EQ(stats->inverse_std[1], static_cast<float>(1.0 / std::sqrt(14.0 / 3.0 - 4.0)));

  // A variance a hair below zero is floored, not turned into NaN.
  auto floored = parse_cmvn(header("FM ", 2, 2) + float_values({3.0f, 1.0f, 8.999f, 0.0f}));
  ASSERT_TRUE(floored) << floored.error().context;
  EXPECT_FLOAT_EQ(floored->inverse_std[0], 1e10f);
}

TEST(OnnxAsrCmvn, RefusesMalformedFiles) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"utt1 " + small_matrix(), "cmvn.ark 非 kaldi 二进制格式（缺 \\0B 标记）"},
      {std::string("\0B", 2) + "F", "cmvn.ark 非 kaldi 二进制格式（缺 \\0B 标记）"},
      {std::string("\0BCM ", 5) + small_matrix().substr(5), "cmvn.ark 未知矩阵类型 token: [67, 77, 32]"},
      {std::string("\0BFM \x08", 6) + int32_le(2) + "\x04" + int32_le(3), "cmvn.ark 维度编码异常 @ 5"},
      {std::string("\0BFM \x04", 6) + int32_le(2) + "\x04", "cmvn.ark 维度编码异常 @ 10"},
      {header("FM ", 2, -3), "cmvn.ark 维度为负: -3"},
      {header("DM ", 2147483647, 2147483647), "cmvn.ark 数据大小溢出"},
      {header("FM ", 2, 3) + float_values({1, 2, 3, 4}), "cmvn.ark 数据截断：需 24 字节 @ 15，仅剩 16"},
      {header("FM ", 3, 81) + std::string(3 * 81 * 4, '\0'), "cmvn.ark 形状异常：3×81（期望 2×(dim+1)）"},
      {header("FM ", 2, 1) + float_values({1, 1}), "cmvn.ark 形状异常：2×1（期望 2×(dim+1)）"},
      {header("FM ", 2, 2) + float_values({1, 0, 1, 0}), "cmvn.ark 计数非法：0"},
      {header("FM ", 2, 2) + float_values({1, NAN, 1, 0}), "cmvn.ark 计数非法：nan"},
  };
  for (const auto& c : cases) {
    auto stats = parse_cmvn(c.bytes);
    ASSERT_FALSE(stats) << c.text;
    EXPECT_EQ(stats.error().kind, AsrDataErrc::Malformed);
    EXPECT_EQ(stats.error().context, c.text);
  }
  auto full =
      parse_cmvn(header("FM ", 2, 81) + std::string(2 * 81 * 4, '\0').replace(80 * 4, 4, float_values({1})));
  ASSERT_TRUE(full) << full.error().context;
  EXPECT_EQ(full->dim(), 80u);
}

TEST(OnnxAsrCmvn, MissingFileNamesThePath) {
  ardvex::testing::TempDir dir;
  auto stats = read_cmvn(dir.path() / "cmvn.ark");
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().kind, AsrDataErrc::Io);
  EXPECT_EQ(stats.error().context.rfind("读 cmvn.ark 失败: " + (dir.path() / "cmvn.ark").string() + ": ", 0),
            0u)
      << stats.error().context;
}

TEST(OnnxAsrCmvn, ApplyChecksTheShape) {
  auto stats = parse_cmvn(small_matrix());
  ASSERT_TRUE(stats);
  std::vector<float> features{1, 2, 3, 4};
  ASSERT_TRUE(apply_cmvn(*stats, features, 2));
  EXPECT_FLOAT_EQ(features[0], 0.0f);
  EXPECT_FLOAT_EQ(features[1], 0.0f);
  EXPECT_FLOAT_EQ(features[2], 2.0f * stats->inverse_std[0]);
  EXPECT_FLOAT_EQ(features[3], 2.0f * stats->inverse_std[1]);

  std::vector<float> ragged{1, 2, 3};
  auto residue = apply_cmvn(*stats, ragged, 2);
  ASSERT_FALSE(residue);
  EXPECT_EQ(residue.error().context, "CMVN feats 长度 3 非帧维 2 整数倍（残帧）");
  EXPECT_EQ(ragged, (std::vector<float>{1, 2, 3}));
  auto wrong_dim = apply_cmvn(*stats, features, 4);
  ASSERT_FALSE(wrong_dim);
  EXPECT_EQ(wrong_dim.error().context, "CMVN 维不符：feats dim=4 vs cmvn dim=2");
}

}  // namespace
}  // namespace ardvex::onnx::asr
