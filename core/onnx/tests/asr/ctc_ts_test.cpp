#include "ardvex/onnx/asr/ctc_ts.hpp"

#include <gtest/gtest.h>

#include "asr_fixture.hpp"

namespace ardvex::onnx::asr {
namespace {

enum : int64_t {
  BL = 0,
  NI = 5,
  HAO = 6,
  MEN = 7,
  DOU = 8,
  MA = 9,
  A_ = 10,
  HELLO = 11,
  WORLD = 12,
  ABC = 13,
  B = 14
};

TokenTable table() {
  return *parse_token_table(
      "<blank> 0\n<unk> 1\n<pad> 2\n<sos> 3\n<eos> 4\n你 5\n好 6\n们 7\n都 8\n吗 9\n啊 10\n"
      "\xE2\x96\x81HELLO 11\n\xE2\x96\x81WORLD 12\nabc 13\nb 14\n");
}

std::vector<float> scores_for(const std::vector<int64_t>& best, std::size_t vocab = 15) {
  std::vector<float> scores(best.size() * vocab, 0.0f);
  for (std::size_t t = 0; t < best.size(); ++t) scores[t * vocab + static_cast<std::size_t>(best[t])] = 1.0f;
  return scores;
}

std::vector<CharSpan> path_of(const std::vector<int64_t>& best) {
  return ctc_char_spans(scores_for(best), best.size(), table());
}

struct Word {
  std::string word;
  double start;
  double end;
};

void expect_words(const std::vector<TranscriptWord>& got, const std::vector<Word>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].word, want[i].word) << i;
    EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << want[i].word;
    EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << want[i].word;
    EXPECT_EQ(got[i].surface, std::nullopt);
  }
}

TEST(OnnxAsrCtc, BestPathSpans) {
  const auto path = path_of({BL, NI, NI, BL, HAO});
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0].ch, U'你');
  EXPECT_NEAR(path[0].start, 0.04, 1e-12);
  EXPECT_NEAR(path[0].end, 0.12, 1e-12);
  EXPECT_NEAR(path[1].start, 0.16, 1e-12);
  EXPECT_NEAR(path[1].end, 0.20, 1e-12);

  // The same token after a blank is a second occurrence.
  const auto twice = path_of({B, BL, B, B});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_NEAR(twice[0].end, 0.04, 1e-12);
  EXPECT_NEAR(twice[1].start, 0.08, 1e-12);
  EXPECT_NEAR(twice[1].end, 0.16, 1e-12);

  // Three characters over three steps: 0.04 s each; special tokens add nothing.
  const auto spread = path_of({ABC, ABC, ABC, 4, 1});
  ASSERT_EQ(spread.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(spread[k].ch, U"abc"[k]);
    EXPECT_NEAR(spread[k].start, 0.04 * static_cast<double>(k), 1e-12);
    EXPECT_NEAR(spread[k].end, 0.04 * static_cast<double>(k + 1), 1e-12);
  }

  // The word-start mark becomes a space of the path.
  const auto marked = path_of({HELLO, HELLO, HELLO});
  ASSERT_EQ(marked.size(), 6u);
  EXPECT_EQ(marked[0].ch, U' ');
  EXPECT_EQ(marked[1].ch, U'H');
}

TEST(OnnxAsrCtc, AlignsTranscriptsToThePath) {
  const double w6 = 0.08 / 6;  // one character of a six-character token over two steps
  const struct {
    const char* name;
    std::vector<int64_t> best;
    std::string transcript;
    std::vector<Word> words;
  } cases[] = {
      {"ideographs", {BL, NI, NI, BL, HAO}, "你好", {{"你", 0.04, 0.12}, {"好", 0.16, 0.20}}},
      {"case folded, spaces paired",
       {BL, HELLO, HELLO, BL, WORLD, WORLD},
       "hello world",
       {{"hello", 0.04 + w6, 0.12}, {"world", 0.16 + w6, 0.24}}},
      // 们 and 都 are missing from the path: they share the gap equally.
      {"gap between timed characters",
       {NI, BL, BL, HAO},
       "你们都好",
       {{"你", 0.0, 0.04}, {"们", 0.04, 0.08}, {"都", 0.08, 0.12}, {"好", 0.12, 0.16}}},
      // 吗 pairs with nothing and runs to the end of the last path character.
      {"after the last timed character",
       {NI, HAO, A_},
       "你好吗",
       {{"你", 0.0, 0.04}, {"好", 0.04, 0.08}, {"吗", 0.08, 0.12}}},
      {"mixed groups split at ideographs",
       {ABC, ABC, ABC, NI, B},
       "abc你b",
       {{"abc", 0.0, 0.12}, {"你", 0.12, 0.16}, {"b", 0.16, 0.20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_words(align_transcript(path_of(c.best), c.transcript), c.words);
  }
}

TEST(OnnxAsrCtc, NothingAlignsGivesNothing) {
  EXPECT_TRUE(align_transcript(path_of({NI, HAO}), "xyz").empty());
  EXPECT_TRUE(align_transcript(path_of({NI, HAO}), "").empty());
  EXPECT_TRUE(align_transcript({}, "你好").empty());
  EXPECT_TRUE(align_transcript(path_of({BL, BL}), "你好").empty());
}

TEST(OnnxAsrCtc, LongInputsExceedTheCellLimit) {
  std::vector<CharSpan> path(6000);
  for (std::size_t i = 0; i < path.size(); ++i)
    path[i] = {0.04 * static_cast<double>(i), 0.04 * static_cast<double>(i + 1), U'a'};
  EXPECT_TRUE(align_transcript(path, std::string(6000, 'a')).empty());
  // Just under the limit still aligns: 3999 × 7999 cells.
  path.resize(7998);
  for (std::size_t i = 6000; i < path.size(); ++i)
    path[i] = {0.04 * static_cast<double>(i), 0.04 * static_cast<double>(i + 1), U'a'};
  EXPECT_EQ(align_transcript(path, std::string(3998, 'a')).size(), 1u);
}

}  // namespace
}  // namespace ardvex::onnx::asr
