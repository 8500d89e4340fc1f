// Words the word list lacks, read from real lines by the real models: what
// the recogniser read surely comes back with its letters.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/faint_line.hpp"
#include "ocr/recognition/line_reader.hpp"
#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {
// Named, as the tests are built together in one unit.
namespace sure_words {

const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const std::string kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::string without_end_spaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

LineReader open_reader() {
  const OcrModelFiles models = ocr_model_files_in_package(ARDVEX_OCR_MODELS_DIR);
  auto recognizer = LineReader::open(models.recognizer, models.dictionary, {.intra_op_threads = 2});
  if (!recognizer) throw std::runtime_error(recognizer.error().context);
  return std::move(*recognizer);
}

// A clean line, as a page at 150 dpi holds it, blurred by `blur` pixels
// when not 0.
cv::Mat line_crop(const std::string& font, int height, const std::string& text, double blur) {
  cv::Mat line = ocr_pages::render_line(font, height, text);
  if (blur > 0) cv::GaussianBlur(line, line, {0, 0}, blur);
  return whole_picture_crop(line);
}

struct Case {
  std::string font;
  int height;
  double blur;
  std::string text;
  std::string expected;  // empty: the text itself
};

void expect_read(const std::vector<Case>& cases) {
  LineReader reader = open_reader();
  for (const auto& c : cases) {
    const std::string expected = c.expected.empty() ? c.text : c.expected;
    EXPECT_EQ(without_end_spaces(read_alone(reader, line_crop(c.font, c.height, c.text, c.blur))), expected)
        << c.font << " " << c.height << " px, blur " << c.blur;
  }
}

TEST(OnnxOcrSureWords, SureWordsTheListLacksKeepTheirLetters) {
  expect_read({
      {kSans, 20, 0, "Vive en el centro del pueblo, al lado del mar.", ""},
      {kSerif, 20, 0, "Vive en el centro del pueblo, al lado del mar.", ""},
      {kSans, 20, 0, "Mais il pleut, il fait froid et il neige.", ""},
      {kSans, 20, 0, "Call the office, tel. 555 0134, before noon.", ""},
      {kSerif, 20, 0, "Gul Nel and Del came with Al to the party.", ""},
      {kSans, 20, 0, "The string ends at the NUL byte.", ""},
      {kMono, 16, 0, "static int parse_tel(const char *s);", ""},
      {kSans, 20, 0, "El señor Begoña vive en Madrid.", "El senor Begona vive en Madrid."},
  });
}

// A glyph between code's operators, digits and brackets is not a word of
// prose: a "1" is not the word "I", a bar not an "l", an index "i" not "I",
// a called name keeps its case, and a Latin line's bracket is not the
// full-width one.
TEST(OnnxOcrSureWords, ACodeLineKeepsItsGlyphs) {
  LineReader reader = open_reader();
  struct CodeCase {
    double blur;
    std::string text;
    std::vector<std::string> kept;  // stretches the reading must hold
  };
  const std::string condition = "if (a == 1 || b[i] == '\\n') return 1;";
  const std::vector<CodeCase> cases = {
      {0, condition, {"if (a == 1 || b[i] ==", "n') return 1;"}},
      {1.0, condition, {"if (a == 1 || b[i] ==", "n') return 1;"}},
      {0, "while (k < n || x[j] != 5) j++;", {"while (k < n || x[j] != 5) j++;"}},
      {1.0, "n = len(items) + i", {"len(items)"}},
  };
  for (const auto& c : cases) {
    const std::string read = read_alone(reader, line_crop(kMono, 16, c.text, c.blur));
    for (const auto& kept : c.kept)
      EXPECT_NE(read.find(kept), std::string::npos) << c.text << ", blur " << c.blur << ": read " << read;
  }
}

TEST(OnnxOcrSureWords, AnOAmongLettersIsALetter) {
  expect_read({
      {kSans, 16, 0, "Ngozi Ogbomosho, 12 Georgia Road, Lagos 100271", ""},
      {kSans, 16, 0, "Sibusiso Dlamini, 4 Dun Laoghaire St, +27 21 480 7700", ""},
      {kSans, 16, 0, "Joost de Vries, joost@example.co.uk, 020 7946 0958", ""},
  });
}

}  // namespace sure_words
}  // namespace ardvex::onnx::ocr
