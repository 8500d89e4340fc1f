#include "ardvex/onnx/asr/greedy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "asr_fixture.hpp"

namespace ardvex::onnx::asr {
namespace {

Ort::Session open(const std::string& name) {
  auto session = open_session(testing::kData / name, SessionSettings{.intra_op_threads = 1});
  if (!session) throw std::runtime_error(session.error().context);
  return std::move(*session);
}

TokenTable tokens() {
  return *read_token_table(testing::kData / "tokens.txt");
}

// The scripted encoder keeps every fourth frame: T frames give ⌈T / 4⌉ steps.
EncoderOutput encode(std::size_t frames) {
  Ort::Session encoder = open("encoder.int8.onnx");
  std::vector<float> features(frames * 80, 0.25f);
  auto encoded = run_encoder(encoder, features, frames, 80);
  if (!encoded) throw std::runtime_error(encoded.error().context);
  return std::move(*encoded);
}

TEST(OnnxAsrDecode, FirstArgmax) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::vector<float> scores;
    std::size_t best;
  } cases[] = {
      {{1, 3, 2}, 1},  {{2, 5, 5, 1}, 1}, {{nan, 1, 0}, 1},     {{0, nan, 7, nan}, 2},
      {{nan, nan}, 0}, {{-inf, -inf}, 0}, {{-inf, -3, inf}, 2}, {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(first_argmax(c.scores), c.best);
}

TEST(OnnxAsrDecode, StepLimit) {
  EXPECT_EQ(decode_step_limit(10, 2048), 18u);
  EXPECT_EQ(decode_step_limit(10, 5), 5u);
  EXPECT_EQ(decode_step_limit(10, 0), 1u);
  EXPECT_EQ(decode_step_limit(0, 1), 1u);
}

TEST(OnnxAsrDecode, EncoderGivesQuarterRateStates) {
  const EncoderOutput encoded = encode(37);
  EXPECT_EQ(encoded.steps, 10u);
  EXPECT_EQ(encoded.states.size(), 10u * kEncoderDim);
  EXPECT_EQ(encoded.mask, std::vector<uint8_t>(10, 1));

  Ort::Session wide = open("encoder_wide.onnx");
  std::vector<float> features(4 * 80, 0.25f);
  auto refused = run_encoder(wide, features, 4, 80);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EngineErrc::Backend);
  EXPECT_EQ(refused.error().context, "encoder 输出维异常：1000 非 1280 整数倍");
}

// Each scripted decoder scores a fixed token per step; the step only advances
// when the prefix and all sixteen caches are fed back, so a wrong path shows
// a broken feedback as well as a broken choice or stop rule.
TEST(OnnxAsrDecode, FollowsTheScriptedPaths) {
  const TokenTable table = tokens();
  const struct {
    const char* decoder;
    std::size_t frames;
    uint64_t max_new;
    std::string text;
    uint64_t count;
  } cases[] = {
      {"decoder.int8.onnx", 40, 2048, "HELLO WORLD", 2},
      {"decoder_eos.onnx", 40, 2048, "", 0},
      {"decoder_tie.onnx", 40, 2048, "HELLO", 1},  // equal maxima: the lower id
      {"decoder.int8.onnx", 40, 1, "HELLO", 1},
      {"decoder.int8.onnx", 40, 0, "HELLO", 1},  // one step is always allowed
      // One token over and over is not a loop: it runs to T' + 8 = 18 steps.
      {"decoder_forever.onnx", 40, 2048, "a a a a a a a a a a a a a a a a a a", 18},
      {"decoder_forever.onnx", 40, 7, "a a a a a a a", 7},
      // A three-token block repeated 32 times trips the guard, which keeps
      // the first copy only.
      {"decoder_loop.onnx", 400, 2048, "HELLO WORLD ababc", 5},
      // With too few steps for 32 copies the guard never trips.
      {"decoder_loop.onnx", 40, 2048, "HELLO WORLD ababc ababc ababc ababc ababc a", 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoder + std::string(" max ") + std::to_string(c.max_new));
    Ort::Session decoder = open(c.decoder);
    const EncoderOutput encoded = encode(c.frames);
    auto decoded = decode_greedy(decoder, table, encoded, c.max_new, {});
    ASSERT_TRUE(decoded) << decoded.error().context;
    EXPECT_EQ(decoded->text, c.text);
    EXPECT_EQ(decoded->tokens, c.count);
  }
}

TEST(OnnxAsrDecode, ShapeFailuresNameTheStep) {
  const TokenTable table = tokens();
  const struct {
    const char* decoder;
    std::string error;
  } cases[] = {
      {"decoder_wide.onnx", "decoder output 维 13 != 词表 12"},
      {"decoder_ragged.onnx", "new_cache 各层长度不一致：层 3=2560 期望 1280"},
  };
  const EncoderOutput encoded = encode(40);
  for (const auto& c : cases) {
    Ort::Session decoder = open(c.decoder);
    auto decoded = decode_greedy(decoder, table, encoded, 100, {});
    ASSERT_FALSE(decoded) << c.decoder;
    EXPECT_EQ(decoded.error().kind, EngineErrc::Backend);
    EXPECT_EQ(decoded.error().context, c.error);
  }
  Ort::Session lacking = open("decoder_no_cache_out.onnx");
  EXPECT_THROW((void)decode_greedy(lacking, table, encoded, 100, {}), MissingOutput);
}

TEST(OnnxAsrDecode, CancellationIsAskedBeforeEveryStep) {
  const TokenTable table = tokens();
  Ort::Session decoder = open("decoder_forever.onnx");
  const EncoderOutput encoded = encode(40);
  for (int allowed : {0, 1, 5}) {
    int asked = 0;
    auto decoded = decode_greedy(decoder, table, encoded, 2048, [&] { return asked++ >= allowed; });
    ASSERT_FALSE(decoded) << allowed;
    EXPECT_EQ(decoded.error().kind, EngineErrc::Cancelled);
    EXPECT_EQ(asked, allowed + 1);
  }
  int asked = 0;
  auto finished = decode_greedy(decoder, table, encoded, 2048, [&] { return ++asked > 1000; });
  ASSERT_TRUE(finished);
  EXPECT_EQ(asked, 18);
}

}  // namespace
}  // namespace ardvex::onnx::asr
