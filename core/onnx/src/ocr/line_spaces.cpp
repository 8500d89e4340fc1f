#include "ocr/line_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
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

// Punctuation a space usually follows (or, for an opening bracket, comes
// before) in Latin text; not the full stop, which numbers and abbreviations
// hold without one.
bool space_usually_after(char32_t c) {
  return c == ':' || c == ';' || c == ',' || c == '!' || c == '?' || c == ')';
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// How much of a space the gap between two characters must hold to be read
// as one; nothing where no space is looked for. `before` is the character
// ahead of `left` (empty at the start).
std::optional<float> space_share_needed(const std::string& before, const std::string& left,
                                        const std::string& right) {
  const char32_t a = first_code_point(left);
  const char32_t b = first_code_point(right);
  // A time, a ratio or a thousands separator: "9:30", "3:2", "1,280".
  if ((a == ':' || a == ',') && is_digit(b) && is_digit(first_code_point(before))) return std::nullopt;
  if ((is_cjk(a) && is_latin_or_digit(b)) || (is_latin_or_digit(a) && is_cjk(b))) return kSpaceShareAtScriptChange;
  if (is_cjk(a) && is_cjk(b)) return kSpaceShareBetweenChinese;
  if ((space_usually_after(a) && is_latin_or_digit(b)) || (is_latin_or_digit(a) && b == '(')) {
    return kSpaceShareAfterPunctuation;
  }
  return std::nullopt;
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

float median(std::vector<int> values) {
  if (values.empty()) return 0.0f;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return static_cast<float>(*middle);
}

bool is_space(const ReadCharacter& c) { return c.text == " "; }

}  // namespace

std::string text_with_spaces_of_picture(const Recognition& read, const cv::Mat& line, float column_width) {
  const auto& characters = read.characters;
  bool looked_for = false;
  const auto share_at = [&](size_t i) {
    static const std::string kNothing;
    return space_share_needed(i >= 2 ? characters[i - 2].text : kNothing, characters[i - 1].text,
                              characters[i].text);
  };
  for (size_t i = 1; i < characters.size() && !looked_for; ++i) looked_for = share_at(i).has_value();
  if (!looked_for) return read.text;
  const InkProfile profile = ink_profile(line);
  if (profile.height == 0) return read.text;

  const auto centre = [&](size_t index) {
    return static_cast<int>(std::lround((static_cast<float>(characters[index].column) + 0.5f) * column_width));
  };
  const auto gap_between = [&](size_t left, size_t right) {
    return widest_gap(profile, centre(left), centre(right));
  };
  // The line's usual gap between two characters, and the gaps across the
  // spaces the recogniser read (a space between two characters).
  std::vector<int> gaps;
  std::vector<int> spaced;
  for (size_t i = 1; i < characters.size(); ++i) {
    if (is_space(characters[i]) || is_space(characters[i - 1])) continue;
    gaps.push_back(gap_between(i - 1, i));
  }
  for (size_t i = 1; i + 1 < characters.size(); ++i) {
    if (is_space(characters[i]) && !is_space(characters[i - 1]) && !is_space(characters[i + 1]))
      spaced.push_back(gap_between(i - 1, i + 1));
  }
  const float height = static_cast<float>(profile.height);
  const float usual = std::min(median(gaps), kMostUsualGapInLineHeights * height);
  // The narrowest space read is nearest to one space (a wide one may be two
  // or a field's gap); a misplaced read column cannot make it absurd.
  const float guess = kSpaceInLineHeights * height;
  const float space =
      spaced.empty()
          ? guess
          : std::clamp(static_cast<float>(*std::min_element(spaced.begin(), spaced.end())) - usual, 0.5f * guess,
                       1.5f * guess);

  std::string text;
  for (size_t i = 0; i < characters.size(); ++i) {
    if (i > 0) {
      const auto share = share_at(i);
      if (share && static_cast<float>(gap_between(i - 1, i)) >= usual + *share * space) text += ' ';
    }
    text += characters[i].text;
  }
  return text;
}

}  // namespace ardvex::onnx::ocr
