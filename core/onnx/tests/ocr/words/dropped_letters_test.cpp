#include "ocr/words/dropped_letters.hpp"

#include <gtest/gtest.h>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/faint_line.hpp"
#include "ocr/reading/ctc_decode.hpp"

namespace ardvex::onnx::ocr {
namespace {

// Columns given as their class scores, the rest of each column's weight
// spread evenly over the other classes.
struct Column {
  std::vector<std::pair<size_t, float>> scores;
};

std::vector<float> score_matrix(const CharacterTable& table, const std::vector<Column>& columns) {
  const size_t classes = table.class_count();
  std::vector<float> scores;
  for (const auto& column : columns) {
    float given = 0.0f;
    for (const auto& [c, s] : column.scores) given += s;
    std::vector<float> col(classes, (1.0f - given) / static_cast<float>(classes - column.scores.size()));
    for (const auto& [c, s] : column.scores) col[c] = s;
    scores.insert(scores.end(), col.begin(), col.end());
  }
  return scores;
}

TEST(OnnxOcrDroppedLetters, PutsBackALetterSpreadOverColumnsTheBlankWon) {
  // classes: 0 blank, 1 a, 2 j, 3 r, 4 l, 5 ".", 6 space
  const CharacterTable table({"a", "j", "r", "l", "."});
  constexpr size_t kA = 1, kJ = 2, kR = 3, kL = 4, kStop = 5, kSpace = 6;
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a j over two columns, likelier read than not",
       {{{{kA, 0.9f}}},
        {{{kSpace, 0.6f}}},
        {{{0, 0.69f}, {kJ, 0.2f}}},
        {{{0, 0.51f}, {kJ, 0.34f}}},
        {{{kA, 0.95f}}},
        {{{kR, 0.9f}}}},
       "a jar"},
      {"a faint trace is no letter",
       {{{{kA, 0.9f}}},
        {{{kSpace, 0.6f}}},
        {{{0, 0.93f}, {kJ, 0.02f}}},
        {{{0, 0.38f}, {kJ, 0.18f}}},
        {{{kA, 0.95f}}},
        {{{kR, 0.9f}}}},
       "a ar"},
      {"the edge of the letter read beside stays its own",
       {{{{kA, 0.9f}}}, {{{kL, 0.8f}}}, {{{0, 0.5f}, {kL, 0.45f}}}, {{{kA, 0.9f}}}},
       "ala"},
      {"a mark is left to the marks' own rules",
       {{{{kA, 0.9f}}}, {{{0, 0.5f}, {kStop, 0.45f}}}, {{{kSpace, 0.9f}}}, {{{kA, 0.9f}}}},
       "a a"},
      {"a space is left to the picture's gaps",
       {{{{kA, 0.9f}}}, {{{0, 0.5f}, {kSpace, 0.45f}}}, {{{kA, 0.9f}}}},
       "aa"},
      {"one letter back at the start of a line",
       {{{{0, 0.55f}, {kJ, 0.4f}}}, {{{0, 0.6f}, {kJ, 0.35f}}}, {{{kA, 0.9f}}}, {{{kR, 0.9f}}}},
       "jar"},
      {"a letter no column gives more than the blank's share is none",
       {{{{0, 0.55f}, {kJ, 0.4f}}}, {{{kA, 0.9f}}}, {{{kR, 0.9f}}}},
       "ar"},
      {"a sure reading stays as it is",
       {{{{kJ, 0.9f}}}, {{{0, 0.99f}}}, {{{kA, 0.9f}}}, {{{0, 0.99f}}}, {{{kR, 0.9f}}}},
       "jar"},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = score_matrix(table, c.columns);
    Recognition read = ctc_greedy_decode(scores, c.columns.size(), table);
    const float confidence = read.confidence;
    restore_dropped_letters(read, scores, c.columns.size(), table);
    EXPECT_EQ(read.text, c.expected) << c.what;
    EXPECT_EQ(read.confidence, confidence) << c.what;
    std::string from_characters;
    for (size_t k = 0; k < read.characters.size(); ++k) {
      from_characters += read.characters[k].text;
      if (k > 0) {
        EXPECT_GT(read.characters[k].column, read.characters[k - 1].column) << c.what;
      }
    }
    EXPECT_EQ(from_characters, read.text) << c.what;
  }
}

TEST(OnnxOcrDroppedLetters, TheLetterComesBackAtTheColumnItScoresBest) {
  const CharacterTable table({"a", "j", "r"});
  const std::vector<float> scores = score_matrix(
      table, {{{{1, 0.9f}}}, {{{0, 0.69f}, {2, 0.2f}}}, {{{0, 0.51f}, {2, 0.34f}}}, {{{1, 0.9f}}}});
  Recognition read = ctc_greedy_decode(scores, 4, table);
  restore_dropped_letters(read, scores, 4, table);
  ASSERT_EQ(read.characters.size(), 3u);
  EXPECT_EQ(read.characters[1].text, "j");
  EXPECT_EQ(read.characters[1].column, 2u);
  EXPECT_FLOAT_EQ(read.characters[1].score, 0.34f);
}

// Small print photographed faint and saved as a JPEG of quality 60, as a
// phone leaves a page in poor light: read by the best class of each column,
// thin letters went ("She tok down jar", "trom", "passed i", "on hike").
TEST(OnnxOcrDroppedLetters, FaintPhotographedSmallPrintKeepsItsThinLetters) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  const std::string jar = "She took down a jar from one of the shelves as she passed it";
  const std::string tunnel = "the rabbit hole went straight on like a tunnel for some way";
  const std::vector<FaintLine> cases = {
      {13, jar, 3.0, 2},     // "She tok down jar", "at she patsed"
      {14, jar, 3.0, 1},     // "trom", "passed i"
      {13, tunnel, 3.0, 1},  // "on hike"
  };
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  for (const auto& c : cases) {
    const cv::Mat crop =
        faint_line_crop(c.height, c.text, {.noise = c.noise, .seed = c.seed, .jpeg_quality = 60});
    EXPECT_EQ(read_alone(*recognizer, crop), c.text)
        << c.height << " px, noise " << c.noise << ", seed " << c.seed;
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
