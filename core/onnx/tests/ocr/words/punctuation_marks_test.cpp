#include "ocr/words/punctuation_marks.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/faint_line.hpp"
#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
namespace {

// A line's ink mask 48 rows high: a row of letters as blocks from the
// x-line (row 16) down to the baseline (row 30), an x-height of 15, and a
// mark drawn at column kMark.
constexpr int kXLine = 16;
constexpr int kBaseline = 30;
constexpr int kMark = 160;

cv::Mat letters_mask() {
  cv::Mat ink(48, 320, CV_8U, cv::Scalar(0));
  for (int x = 4; x + 10 < ink.cols; x += 14) {
    if (x + 10 >= kMark - 6 && x <= kMark + 6) continue;  // room for the mark
    cv::rectangle(ink, cv::Rect(x, kXLine, 10, kBaseline - kXLine + 1), cv::Scalar(255), cv::FILLED);
  }
  return ink;
}

// Rows from `top` to `bottom` of the columns from `left` to `right`, inclusive.
void fill(cv::Mat& ink, int left, int right, int top, int bottom) {
  cv::rectangle(ink, cv::Rect(left, top, right - left + 1, bottom - top + 1), cv::Scalar(255), cv::FILLED);
}

TEST(OnnxOcrPunctuationMarks, WhereAMarksInkEndsIsMeasuredFromTheLettersBaseline) {
  struct Case {
    const char* what;
    void (*draw)(cv::Mat&);
    std::optional<float> expected;  // x-heights below the baseline
  };
  const std::vector<Case> cases = {
      {"a stop on the baseline", [](cv::Mat& ink) { fill(ink, kMark - 2, kMark + 1, 27, 30); }, 0.0f},
      {"a comma's tail",
       [](cv::Mat& ink) {
         fill(ink, kMark - 2, kMark + 1, 27, 30);
         fill(ink, kMark - 1, kMark, 31, 33);
       },
       3.0f / 15.0f},
      // The tail's foot beside the dot's columns, touching it only at a corner.
      {"a diagonal tail in pieces",
       [](cv::Mat& ink) {
         fill(ink, kMark - 1, kMark + 2, 27, 30);
         fill(ink, kMark - 2, kMark - 2, 31, 33);
       },
       3.0f / 15.0f},
      {"a comma run into the foot of the letter before it",
       [](cv::Mat& ink) {
         fill(ink, kMark - 12, kMark - 3, kXLine, kBaseline);
         fill(ink, kMark - 3, kMark - 2, 28, 30);
         fill(ink, kMark - 2, kMark + 1, 27, 30);
         fill(ink, kMark - 1, kMark, 31, 34);
       },
       4.0f / 15.0f},
      {"a speck under a stop",
       [](cv::Mat& ink) {
         fill(ink, kMark - 2, kMark + 1, 27, 30);
         fill(ink, kMark - 1, kMark, 33, 34);
       },
       0.0f},
      // A letter's stroke slanting down from the x-line past the baseline,
      // noise cutting its end off below the baseline, and a stop after it.
      {"a stop beside a descender's end",
       [](cv::Mat& ink) {
         for (int y = kXLine; y <= 36; ++y)
           fill(ink, kMark - 10 + (y - kXLine) / 4, kMark - 7 + (y - kXLine) / 4, y, y);
         fill(ink, kMark - 5, kMark - 4, 31, 32);  // the cut
         cv::rectangle(ink, cv::Rect(kMark - 5, 31, 2, 2), cv::Scalar(0), cv::FILLED);
         fill(ink, kMark - 1, kMark + 2, 27, 30);
       },
       0.0f},
      {"a letter's stem and no mark",
       [](cv::Mat& ink) { fill(ink, kMark - 2, kMark + 1, kXLine, kBaseline); }, std::nullopt},
  };
  for (const auto& c : cases) {
    cv::Mat ink = letters_mask();
    c.draw(ink);
    const auto depth = mark_tail_depth(ink, kMark);
    ASSERT_EQ(depth.has_value(), c.expected.has_value()) << c.what;
    if (depth) {
      EXPECT_NEAR(*depth, *c.expected, 1e-3) << c.what;
    }
  }
}

// The same line as a picture, dark ink on light paper, with a mark read at
// picture column kMark (one score column a pixel).
cv::Mat picture_of(const cv::Mat& ink) {
  cv::Mat grey(ink.size(), CV_8U, cv::Scalar(235));
  grey.setTo(cv::Scalar(30), ink);
  cv::Mat picture;
  cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
  return picture;
}

TEST(OnnxOcrPunctuationMarks, TheInkDecidesBetweenTwoMarksOnlyWhereTheRecogniserDoubted) {
  const CharacterTable table({".", ",", ":", ";"});  // classes: blank . , : ; space
  struct Case {
    const char* what;
    std::string read;
    float score;   // the recogniser's for what it read
    size_t other;  // the other mark's class
    float other_score;
    bool tail;  // whether the picture shows one
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a stop whose tail the picture shows", ".", 0.55f, 2, 0.4f, true, "a,"},
      {"a stop read surely", ".", 0.995f, 2, 0.004f, true, "a."},
      {"a stop that is one", ".", 0.55f, 2, 0.4f, false, "a."},
      {"a colon whose lower dot has a tail", ":", 0.9f, 4, 0.02f, true, "a;"},
      {"a comma without a tail", ",", 0.6f, 1, 0.3f, false, "a."},
      {"a comma that is one", ",", 0.6f, 1, 0.3f, true, "a,"},
  };
  for (const auto& c : cases) {
    cv::Mat ink = letters_mask();
    fill(ink, kMark - 2, kMark + 1, 27, 30);
    if (c.read == ":") fill(ink, kMark - 2, kMark + 1, 17, 20);
    if (c.tail) fill(ink, kMark - 1, kMark, 31, 33);
    const size_t classes = table.class_count();
    std::vector<float> scores(static_cast<size_t>(ink.cols) * classes, 0.0f);
    for (size_t t = 0; t < static_cast<size_t>(ink.cols); ++t) scores[t * classes] = 1.0f;
    const size_t at = static_cast<size_t>(kMark) * classes;
    scores[at] = 1.0f - c.score - c.other_score;
    scores[at + (c.read == "." ? 1 : c.read == "," ? 2 : 3)] = c.score;
    scores[at + c.other] = c.other_score;
    Recognition read;
    read.characters = {{"a", 110, 0.99f}, {c.read, static_cast<size_t>(kMark), c.score}};
    read.text = "a" + c.read;
    settle_mark_tails(read, scores, table, picture_of(ink), 1.0f);
    EXPECT_EQ(read.text, c.expected) << c.what;
    EXPECT_EQ(read.characters[1].text, c.expected.substr(1)) << c.what;
  }
}

// Print photographed faint, blurred and in a camera's noise, then cut out
// and enlarged as the pipeline does: the tails of its commas and semicolons
// fade into the paper, and the recogniser reads stops and colons, with the
// word after a stop run into it.
cv::Mat damaged_line(int height, const std::string& text, double blur, uint64_t seed) {
  return faint_line_crop(height, text, {.blur = blur, .noise = 4.0, .seed = seed});
}

TEST(OnnxOcrPunctuationMarks, ABlurredLineKeepsItsCommasSemicolonsAndNamesWithStops) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  const std::string slowly = "or she fell very slowly, for she had plenty of time as she went down";
  const std::string anything = "it was too dark to see anything; then she looked at the sides of the well";
  const std::string names = "She saved it as file.txt, e.g. this one, and sent it to example.com today";
  struct Case {
    int height;
    double blur;
    uint64_t seed;
    std::string text;
    std::vector<std::string> expected;  // parts of the reading
  };
  // Each read "slowly. for", "anything: then" or "this one. and" before the
  // marks' ink was looked at; the letters around the marks may still be
  // misread ("siowly").
  const std::vector<Case> cases = {
      {15, 1.0, 1, slowly, {"y, for she"}},
      {18, 1.3, 3, slowly, {"y, for she"}},
      {15, 1.0, 2, anything, {"g; then she"}},
      {18, 1.0, 1, anything, {"g; then she"}},
      {18, 1.0, 2, names, {"file.txt,", "e.g. this one, and", "example.com today"}},
  };
  for (const auto& c : cases) {
    const std::string read = read_alone(*recognizer, damaged_line(c.height, c.text, c.blur, c.seed));
    for (const auto& part : c.expected) {
      EXPECT_NE(read.find(part), std::string::npos)
          << read << " (" << c.height << " px, blur " << c.blur << ", seed " << c.seed << ")";
    }
  }
}

// Scores of a line of `columns` columns that read the blank surely but at
// `at`, where it gives a stop and a comma the scores asked for (classes as
// in TheInkDecidesBetweenTwoMarksOnlyWhereTheRecogniserDoubted).
std::vector<float> blank_scores_but(size_t columns, size_t at, float stop, float comma) {
  constexpr size_t kClasses = 6;
  std::vector<float> scores(columns * kClasses, 0.0f);
  for (size_t t = 0; t < columns; ++t) scores[t * kClasses] = 1.0f;
  scores[at * kClasses] = 1.0f - stop - comma;
  scores[at * kClasses + 1] = stop;
  scores[at * kClasses + 2] = comma;
  return scores;
}

TEST(OnnxOcrPunctuationMarks, AMarkTheRecogniserLostComesBackOnlyWithItsScoresAndItsInk) {
  const CharacterTable table({".", ",", ":", ";"});
  // "a" and "b" read at columns 140 and 175 with the gap of letters_mask
  // from 140 to 171 between them.
  struct Case {
    const char* what;
    void (*draw)(cv::Mat&);
    float stop;
    float comma;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a stop on the baseline", [](cv::Mat& ink) { fill(ink, kMark - 2, kMark + 1, 27, 30); }, 0.2f, 0.05f,
       "a.b"},
      {"a comma with its tail",
       [](cv::Mat& ink) {
         fill(ink, kMark - 2, kMark + 1, 25, 30);
         fill(ink, kMark - 1, kMark, 31, 33);
       },
       0.15f, 0.1f, "a,b"},
      {"a comma whose tail blur left only a taller dot",
       [](cv::Mat& ink) { fill(ink, kMark - 2, kMark + 1, 24, 31); }, 0.2f, 0.05f, "a,b"},
      {"a stop the scores give nothing to", [](cv::Mat& ink) { fill(ink, kMark - 2, kMark + 1, 27, 30); },
       0.01f, 0.01f, "ab"},
      // A stop read, and dropped as a speck's before the ink was asked.
      {"a stop its column reads best", [](cv::Mat& ink) { fill(ink, kMark - 2, kMark + 1, 27, 30); }, 0.6f,
       0.1f, "ab"},
      {"scores for a mark over paper", [](cv::Mat&) {}, 0.3f, 0.1f, "ab"},
      {"a speck in the middle of the x-height", [](cv::Mat& ink) { fill(ink, kMark - 2, kMark + 1, 20, 23); },
       0.3f, 0.1f, "ab"},
      {"a speck below the baseline", [](cv::Mat& ink) { fill(ink, kMark - 1, kMark + 1, 33, 35); }, 0.3f,
       0.1f, "ab"},
      {"noise of several specks low in the x-height",
       [](cv::Mat& ink) {
         fill(ink, kMark - 4, kMark - 3, 27, 28);
         fill(ink, kMark, kMark + 1, 29, 30);
         fill(ink, kMark + 4, kMark + 5, 26, 27);
       },
       0.3f, 0.1f, "ab"},
      {"a mark run into the letter before it", [](cv::Mat& ink) { fill(ink, kMark - 20, kMark + 1, 27, 30); },
       0.3f, 0.1f, "ab"},
  };
  for (const auto& c : cases) {
    cv::Mat ink = letters_mask();
    c.draw(ink);
    const auto scores =
        blank_scores_but(static_cast<size_t>(ink.cols), static_cast<size_t>(kMark), c.stop, c.comma);
    Recognition read;
    read.characters = {{"a", 135, 0.99f}, {"b", 176, 0.99f}};
    read.text = "ab";
    restore_lost_marks(read, scores, table, picture_of(ink), 1.0f);
    EXPECT_EQ(read.text, c.expected) << c.what;
    ASSERT_EQ(read.characters.size(), c.expected.size()) << c.what;
    if (c.expected.size() == 3) {
      EXPECT_EQ(read.characters[1].column, static_cast<size_t>(kMark)) << c.what;
    }
  }
}

// Read at these sizes, blurs and seeds, each of these lines lost the comma
// after the word before the part expected: the columns of the comma read
// the blank, and the word after it ran on as a new clause.
TEST(OnnxOcrPunctuationMarks, ADamagedLineGetsBackTheCommaTheRecogniserLost) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  struct Case {
    int height;
    double blur;
    uint64_t seed;
    std::string text;
    std::string expected;  // a part of the reading
  };
  const std::vector<Case> cases = {
      {15, 1.0, 2,
       "she had peeped into the book, but it had no pictures in it, and what is the use of a book",
       "book, but"},
      {15, 1.4, 1,
       "Either the well was very deep, or she fell very slowly. She had plenty of time as she went down",
       "deep, or"},
      {18, 1.2, 1,
       "and then she looked at the sides of the well. They were filled with cupboards, shelves and maps",
       "cupboards, shelves"},
  };
  for (const auto& c : cases) {
    const std::string read = read_alone(*recognizer, damaged_line(c.height, c.text, c.blur, c.seed));
    EXPECT_NE(read.find(c.expected), std::string::npos)
        << read << " (" << c.height << " px, blur " << c.blur << ", seed " << c.seed << ")";
  }
}

// Dust between the words of lines without marks, on clean and on damaged
// print, where the recogniser reads no mark of its own in the specks: no
// stop or comma comes back in them either.
TEST(OnnxOcrPunctuationMarks, SpecksBetweenWordsGainNoMarks) {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  ASSERT_TRUE(recognizer) << recognizer.error().context;
  const std::string text =
      "there was nothing so very remarkable in that and she did not think it so very much out";
  struct Case {
    bool damaged;
    unsigned seed;
  };
  const std::vector<Case> cases = {{false, 1}, {false, 2}, {false, 4}, {true, 4}};
  for (const auto& c : cases) {
    cv::Mat line = c.damaged
                       ? damaged_line(18, text, 1.0, c.seed)
                       : ocr_pages::render_line("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, text);
    line = ocr_pages::specked(line, 100, c.seed);
    if (!c.damaged) line = whole_picture_crop(line);
    const std::string got = read_alone(*recognizer, line);
    ASSERT_FALSE(got.starts_with('<'))
        << got << " (" << (c.damaged ? "damaged" : "clean") << ", seed " << c.seed << ")";
    EXPECT_EQ(got.find_first_of(".,"), std::string::npos)
        << got << " (" << (c.damaged ? "damaged" : "clean") << ", seed " << c.seed << ")";
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
