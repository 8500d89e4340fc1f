#include "ocr/line_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ardvex/common/utf8.hpp"

namespace ardvex::onnx::ocr {
namespace {

// The first code point of a character's text; 0 when it is none.
char32_t first_code_point(const std::string& text) {
  if (text.empty()) return 0;
  const auto decoded = decode_utf8(text, 0);
  return decoded ? decoded->code_point : 0;
}

// Han ideographs, kana and hangul: scripts written without spaces. Full-width
// punctuation is not among them, its ink sits off the middle of its cell.
bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_latin_or_digit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool script_changes(const std::string& left, const std::string& right) {
  const char32_t a = first_code_point(left);
  const char32_t b = first_code_point(right);
  return (is_cjk(a) && is_latin_or_digit(b)) || (is_latin_or_digit(a) && is_cjk(b));
}

// Which columns of the picture hold ink, and how tall the ink is. Otsu's
// threshold splits the picture in two; the class of its top and bottom rows,
// the margin around the line, is the ground and the other the ink.
struct InkProfile {
  std::vector<bool> column_has_ink;
  int height = 0;
};

InkProfile ink_profile(const cv::Mat& line) {
  InkProfile profile;
  if (line.empty()) return profile;
  cv::Mat gray;
  if (line.channels() == 3) {
    cv::cvtColor(line, gray, cv::COLOR_BGR2GRAY);
  } else {
    gray = line;
  }
  cv::Mat ink;
  const double threshold = cv::threshold(gray, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  const double ground = (cv::mean(gray.row(0))[0] + cv::mean(gray.row(gray.rows - 1))[0]) / 2.0;
  if (ground <= threshold) cv::bitwise_not(ink, ink);
  profile.column_has_ink.resize(static_cast<size_t>(ink.cols), false);
  int top = ink.rows;
  int bottom = -1;
  for (int y = 0; y < ink.rows; ++y) {
    const auto* row = ink.ptr<unsigned char>(y);
    bool any = false;
    for (int x = 0; x < ink.cols; ++x) {
      if (row[x] == 0) continue;
      profile.column_has_ink[static_cast<size_t>(x)] = true;
      any = true;
    }
    if (any) {
      top = std::min(top, y);
      bottom = y;
    }
  }
  profile.height = bottom >= top ? bottom - top + 1 : 0;
  return profile;
}

// The widest run of ink-free columns in [from, to).
int widest_gap(const InkProfile& profile, int from, int to) {
  const int end = std::min(to, static_cast<int>(profile.column_has_ink.size()));
  int widest = 0;
  int run = 0;
  for (int x = std::max(from, 0); x < end; ++x) {
    run = profile.column_has_ink[static_cast<size_t>(x)] ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  return widest;
}

}  // namespace

std::string text_with_spaces_of_picture(const Recognition& read, const cv::Mat& line, float column_width) {
  const auto& characters = read.characters;
  std::string text;
  InkProfile profile;
  bool profiled = false;
  for (size_t i = 0; i < characters.size(); ++i) {
    if (i > 0 && script_changes(characters[i - 1].text, characters[i].text)) {
      if (!profiled) {
        profile = ink_profile(line);
        profiled = true;
      }
      const auto centre = [&](size_t column) {
        return static_cast<int>(std::lround((static_cast<float>(column) + 0.5f) * column_width));
      };
      const int gap = widest_gap(profile, centre(characters[i - 1].column), centre(characters[i].column));
      if (profile.height > 0 &&
          static_cast<float>(gap) >= kSpaceGapInLineHeights * static_cast<float>(profile.height))
        text += ' ';
    }
    text += characters[i].text;
  }
  return text;
}

}  // namespace ardvex::onnx::ocr
