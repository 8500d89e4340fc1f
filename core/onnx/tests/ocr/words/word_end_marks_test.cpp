#include "ocr/words/word_end_marks.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/faint_line.hpp"

namespace ardvex::onnx::ocr {
namespace {

// Each score column is kColumnWidth pixels of the line's picture; a letter
// read at column c is a block of ink around it. Letters stand two columns
// apart (a pitch of 14 pixels, 4 of them between letters), words four.
constexpr int kColumnWidth = 7;
constexpr size_t kColumns = 28;

using Letters = std::vector<std::pair<std::string, size_t>>;

Letters letters_of(const std::string& words) {
  Letters letters;
  size_t column = 2;
  for (const char c : words) {
    if (c != ' ') letters.emplace_back(std::string(1, c), column);
    column += 2;
  }
  return letters;
}

cv::Mat picture_of(const Letters& letters) {
  cv::Mat grey(48, static_cast<int>(kColumns) * kColumnWidth, CV_8U, cv::Scalar(235));
  for (const auto& [text, column] : letters) {
    const int x = static_cast<int>(column) * kColumnWidth - 1;
    cv::rectangle(grey, cv::Rect(x, 16, 10, 15), cv::Scalar(30), cv::FILLED);
  }
  cv::Mat picture;
  cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
  return picture;
}

TEST(OnnxOcrWordEndMarks, AWordsClosingMarkComesBackWhereItsFormsTogetherOutweighTheBlank) {
  const CharacterTable table({"a", "b", "d", "e", "h", "l", "o", "r", "t", ".", "．", ",", "，", "!", "！"});
  constexpr size_t kT = 9, kStop = 10, kWideStop = 11, kComma = 12, kWideComma = 13, kBang = 14,
                   kWideBang = 15;
  const WordList words("bee\nbeet\ndear\nhead\nlate\noh\n");
  using Column = std::vector<std::pair<size_t, float>>;  // classes other than the blank
  struct Case {
    const char* what;
    std::string read;                                // its words' letters stand as in letters_of
    std::vector<std::pair<size_t, Column>> doubted;  // columns not read surely
    std::string expected;
  };
  // "head dear oh": "dear" ends at column 18 and "oh" starts at 22.
  const std::vector<Case> cases = {
      {"a comma split between its forms and a stop",
       "head dear oh",
       {{19, {{kComma, 0.3f}, {kWideComma, 0.1f}, {kStop, 0.2f}}}},
       "headdear,oh"},
      {"a stop of the larger share",
       "head dear oh",
       {{19, {{kStop, 0.3f}, {kWideStop, 0.1f}, {kComma, 0.15f}}}},
       "headdear.oh"},
      {"a mark weighed over two columns",
       "head dear oh",
       {{19, {{kBang, 0.25f}, {kWideBang, 0.15f}}}, {20, {{kBang, 0.3f}}}},
       "headdear!oh"},
      {"marks the blank outweighs",
       "head dear oh",
       {{19, {{kComma, 0.3f}, {kWideComma, 0.1f}}}},
       "headdearoh"},
      {"marks between two letters of one word",
       "head dearoh",
       {{19, {{kComma, 0.3f}, {kWideComma, 0.1f}, {kStop, 0.2f}}}},
       "headdearoh"},
      // Past the line's last letter, the margin and the picture's edge.
      {"marks after the line's last word",
       "head dear",
       {{19, {{kBang, 0.3f}, {kWideBang, 0.1f}}}, {20, {{kBang, 0.2f}}}},
       "headdear"},
      {"an exclamation mark read as a last letter",
       "head latet",
       {{20, {{kT, 0.38f}, {kBang, 0.38f}, {kWideBang, 0.06f}}}},
       "headlate!"},
      {"a last letter that outscores the mark's forms",
       "head latet",
       {{20, {{kT, 0.45f}, {kBang, 0.35f}, {kWideBang, 0.05f}}}},
       "headlatet"},
      {"a listed word keeps its last letter",
       "head beet",
       {{18, {{kT, 0.38f}, {kBang, 0.38f}, {kWideBang, 0.06f}}}},
       "headbeet"},
  };
  const size_t classes = table.class_count();
  for (const auto& c : cases) {
    const Letters letters = letters_of(c.read);
    std::vector<float> scores(kColumns * classes, 0.0f);
    for (size_t t = 0; t < kColumns; ++t) scores[t * classes] = 1.0f;
    Recognition read;
    for (const auto& [text, column] : letters) {
      const size_t k = *table.index_of(text);
      scores[column * classes] = 0.02f;
      scores[column * classes + k] = 0.98f;
      read.characters.push_back({text, column, 0.98f});
    }
    for (const auto& [column, given] : c.doubted) {
      float rest = 1.0f;
      for (size_t k = 0; k < classes; ++k) scores[column * classes + k] = 0.0f;
      for (const auto& [k, s] : given) scores[column * classes + k] = s, rest -= s;
      scores[column * classes] = rest;
      for (auto& ch : read.characters) {
        if (ch.column == column) ch.score = scores[column * classes + *table.index_of(ch.text)];
      }
    }
    spell_from_characters(read);
    restore_word_end_marks(read, scores, table, picture_of(letters), kColumnWidth, words);
    EXPECT_EQ(read.text, c.expected) << c.what;
  }
}

// Read at this size, blur and seed, the line lost its "!": no one of the
// mark's classes outscored the blank after "earth", and the word, run into
// "How", was lost with it.
TEST(OnnxOcrWordEndMarks, ADamagedLineKeepsTheExclamationMarkAfterItsWord) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  const cv::Mat line = faint_line_crop(14, "right through the earth! How funny it will",
                                       {.blur = 1.4, .noise = 5.0, .seed = 4, .jpeg_quality = 60});
  const std::string read = read_alone(*recognizer, line);
  EXPECT_NE(read.find("earth! How"), std::string::npos) << read;
}

}  // namespace
}  // namespace ardvex::onnx::ocr
