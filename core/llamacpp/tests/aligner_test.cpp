// The forced aligner's text side and head file: segmentation of transcripts
// into units with their spans, the repair of raw times into a never
// decreasing sequence, the AH01 head checks on files the test writes, and
// the head's classification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "aligner/head.hpp"
#include "aligner/pass.hpp"
#include "aligner/repair.hpp"
#include "aligner/segment.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "cell_fixture.hpp"

namespace ardvex::llamacpp::aligner {
namespace {

TEST(EngineAlignerSegment, UnitsAndSpans) {
  struct Case {
    const char* name;
    std::string transcript;
    std::vector<std::pair<std::string, std::string>> units;  // word, span
  };
  const std::vector<Case> cases = {
      {"words with punctuation", "Hello, world!", {{"Hello", "Hello, "}, {"world", "world!"}}},
      {"ideographs one by one", "你好world", {{"你", "你"}, {"好", "好"}, {"world", "world"}}},
      {"apostrophe stays", "don't stop", {{"don't", "don't "}, {"stop", "stop"}}},
      {"hyphen joins", "e-mail it", {{"email", "e-mail "}, {"it", "it"}}},
      {"leading punctuation in the first span",
       "«Bonjour» à tous",
       {{"Bonjour", "«Bonjour» "}, {"à", "à "}, {"tous", "tous"}}},
      {"ideographs end a word", "ab中cd", {{"ab", "ab"}, {"中", "中"}, {"cd", "cd"}}},
      {"digits are word characters",
       "第3章 v2.0",
       {{"第", "第"}, {"3", "3"}, {"章", "章 "}, {"v20", "v2.0"}}},
      {"only punctuation", " ,.!? ", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = segment_transcript(c.transcript, "zh");
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), c.units.size());
    std::string joined;
    for (size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].word, c.units[i].first);
      EXPECT_EQ((*got)[i].span, c.units[i].second);
      joined += (*got)[i].span;
    }
    if (!got->empty()) {
      EXPECT_EQ(joined, c.transcript);
    }
  }
}

TEST(EngineAlignerSegment, JapaneseAndKoreanAreRefused) {
  struct Case {
    std::string language;
    std::string transcript;
    std::optional<std::string> error;
  };
  const std::string kana = "文本含日文假名/韩文谚文脚本——暂不支持其字级时间戳（避免空格路径静默错切）";
  const std::vector<Case> cases = {
      {" JA ", "hello", "暂不支持  JA  字级时间戳（需 nagisa/soynlp 专用分词器，PR3a 只覆盖中文/空格语言）"},
      {"Korean", "hello",
       "暂不支持 Korean 字级时间戳（需 nagisa/soynlp 专用分词器，PR3a 只覆盖中文/空格语言）"},
      {"jpn", "x", "暂不支持 jpn 字级时间戳（需 nagisa/soynlp 专用分词器，PR3a 只覆盖中文/空格语言）"},
      {"zh", "中文カ", kana},
      {"en", "한", kana},
      {"", "ｱ", kana},  // half-width katakana
      {"zh", "中文", std::nullopt},
      {"en", "hello", std::nullopt},
      {"", "hello", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + "|" + c.transcript);
    auto got = segment_transcript(c.transcript, c.language);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
    } else {
      EXPECT_TRUE(got.has_value());
    }
  }
}

TEST(EngineAlignerRepair, KeepsTheLongestRunAndFillsTheRest) {
  struct Case {
    std::vector<int64_t> in;
    std::vector<int64_t> out;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{7}, {7}},
      {{0, 400, 80, 160, 240, 320}, {0, 0, 80, 160, 240, 320}},
      {{500, 100, 200}, {100, 100, 200}},
      {{0, 900, 800, 700, 1000}, {0, 900, 900, 1000, 1000}},
      // Three or more between two anchors rise evenly.
      {{0, 900, 800, 700, 400, 300, 200, 1000, 1100}, {0, 900, 916, 933, 950, 966, 983, 1000, 1100}},
      // A run at the start takes the right anchor.
      {{100, 0, 0, 0, 0, 600}, {0, 0, 0, 0, 0, 600}},
      // A run at the end takes the left anchor.
      {{100, 200, 300, 50, 40}, {100, 200, 300, 300, 300}},
      {{100, 100, 100}, {100, 100, 100}},
  };
  for (const auto& c : cases) {
    const auto got = fix_timestamp(c.in);
    EXPECT_EQ(got, c.out) << ::testing::PrintToString(c.in);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

class EngineAlignerHead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ardvex-head-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string head_bytes(std::string_view magic, uint32_t rows, uint32_t cols, float fill = 0.5f) {
    std::string out(magic);
    for (uint32_t v : {rows, cols}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
    }
    const uint64_t n = static_cast<uint64_t>(rows) * cols;
    out.reserve(out.size() + n * 4);
    char f[4];
    std::memcpy(f, &fill, 4);
    for (uint64_t i = 0; i < n; ++i) out.append(f, 4);
    return out;
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  std::filesystem::path dir_;
};

TEST_F(EngineAlignerHead, FilesAreCheckedInOrder) {
  std::string with_nan = head_bytes("AH01", 2, 3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(with_nan.data() + 12 + 4 * 4, &nan, 4);
  std::string with_inf = head_bytes("AH01", 5000, 1024);
  const float inf = std::numeric_limits<float>::infinity();
  std::memcpy(with_inf.data() + with_inf.size() - 4, &inf, 4);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"eleven bytes", std::string(11, 'A'), "head 文件过短（11 < 12 字节头）"},
      {"other magic", head_bytes("AH02", 2, 2), "head magic 不符（非 AH01）"},
      {"one trailing byte", head_bytes("AH01", 5000, 1024) + "x",
       "head 字节数 20480013 != 头声明 12+5000×1024×4"},
      {"short of its weights", head_bytes("AH01", 4, 4).substr(0, 40), "head 字节数 40 != 头声明 12+4×4×4"},
      {"a NaN weight before the shape is looked at", with_nan, "head 权重含非有限值（NaN/Inf）——文件损坏"},
      {"an infinite last weight", with_inf, "head 权重含非有限值（NaN/Inf）——文件损坏"},
      {"one row short", head_bytes("AH01", 4999, 1024), "head 形状 [4999,1024] != [5000,1024]"},
      {"other width", head_bytes("AH01", 5000, 896), "head 形状 [5000,896] != [5000,1024]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_head_file(write("head.bin", c.bytes), kBackboneEmbd);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  auto good = read_head_file(write("good.bin", head_bytes("AH01", 5000, 1024, 0.25f)), kBackboneEmbd);
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(good->rows, 5000u);
  EXPECT_EQ(good->cols, 1024u);
  ASSERT_EQ(good->weights.size(), 5000u * 1024u);
  EXPECT_EQ(good->weights.back(), 0.25f);

  auto missing = read_head_file(dir_ / "none.bin", kBackboneEmbd);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("none.bin"), std::string::npos) << missing.error();
}

TEST(EngineAlignerBackbone, EmbeddingSizeAndTimestampToken) {
  EXPECT_EQ(backbone_refusal(1024, 151706), std::nullopt);
  EXPECT_EQ(backbone_refusal(1024, 151705),
            "timestamp token 151705 越界词表 n_vocab=151705（backbone 词表与 aligner 不符？）");
  EXPECT_EQ(backbone_refusal(64, 151936), "backbone n_embd=64 != 1024（非 aligner backbone）");
}

TEST(EngineAlignerHeadClassify, LargestProductFirstOnTies) {
  AlignerHead head{{1, 0, 0, 1, 1, 0, 2, 2}, 4, 2};
  const std::vector<float> x = {1, 0};
  EXPECT_EQ(head_classify(head, x), 3u);  // row 3 (2, 2) gives 2
  const std::vector<float> y = {0, 1};
  EXPECT_EQ(head_classify(head, y), 3u);
  AlignerHead ties{{1, 1, 1, 1, 0, 0}, 3, 2};
  EXPECT_EQ(head_classify(ties, x), 0u);  // rows 0 and 1 tie: the first
  const std::vector<float> negative = {-1, -1};
  EXPECT_EQ(head_classify(ties, negative), 2u);  // 0 beats -2
  // A shorter vector uses only its own length.
  const std::vector<float> one = {3};
  EXPECT_EQ(head_classify(head, one), 3u);
  EXPECT_EQ(head_classify(AlignerHead{}, x), 0u);
}

TEST(EngineAlignerPass, LongestAudioIsTheLastSlot) {
  EXPECT_EQ(kLongestAlignableMs, 399920);
  EXPECT_EQ(audio_too_long_for_aligner(400000),
            "音频过长（400s）：超对齐器可表达上限 399s（head 5000 帧 × 80ms）——须消费层分窗后逐段对齐");
}

TEST(EngineAlignerPass, FilesThatAreNoAlignerGiveNoTimes) {
  auto cell = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cell, nullptr);
  // A chat model is no aligner backbone (its embedding is 64 wide).
  auto refused =
      load_aligner(testing::tiny_chat_model(), testing::tiny_vision_projector(), "/nonexistent/head.bin");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "backbone n_embd=64 != 1024（非 aligner backbone）");
  const AlignerFiles files{testing::tiny_chat_model(), testing::tiny_vision_projector(),
                           "/nonexistent/head.bin"};
  const std::vector<uint8_t> audio{1, 2, 3};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cell->transcribe_aligned(files, audio, "hello world", "en"), std::nullopt);
    EXPECT_FALSE(cell->aligner_loaded());
  }
  // The cell goes on serving its own model.
  GenerationParams params;
  params.max_output_tokens = 2;
  auto chat =
      cell->chat({{"user", "hi", {}, nullptr, {}}}, params, {}, [](std::string_view) { return true; });
  EXPECT_TRUE(chat.has_value());
}

}  // namespace
}  // namespace ardvex::llamacpp::aligner
