#include "ocr/words/line_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ardvex/common/utf8.hpp"
#include "ocr/lines/ink_parts.hpp"
#include "ocr/lines/line_ink.hpp"
#include "ocr/lines/neighbour_ink.hpp"
#include "ocr/reading/column_pitch.hpp"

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

bool is_latin_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// How much of a space the gap between two characters must hold to be read
// as one; nothing where no space is looked for. `before` is the character
// ahead of `left` (empty at the start). Between two words of Latin text a
// space is looked for only where the line tells how wide its word gaps are:
// by the spaces read on it, or by the pitch of enough characters; a short
// guess would cut a word set wide ("W i d e") apart.
enum class WordGaps { Unknown, FromReadSpaces, FromPitch };

struct SpaceLookup {
  float share;                 // of a space beyond the usual gap
  bool between_words = false;  // and at least the line's word gap
};

std::optional<SpaceLookup> space_share_needed(const std::string& before, const std::string& left,
                                              const std::string& right, WordGaps word_gaps) {
  const char32_t a = first_code_point(left);
  const char32_t b = first_code_point(right);
  // A time, a ratio or a thousands separator: "9:30", "3:2", "1,280".
  if ((a == ':' || a == ',') && is_digit(b) && is_digit(first_code_point(before))) return std::nullopt;
  if ((is_cjk(a) && is_latin_or_digit(b)) || (is_latin_or_digit(a) && is_cjk(b))) return SpaceLookup{kSpaceShareAtScriptChange};
  if (is_cjk(a) && is_cjk(b)) return SpaceLookup{kSpaceShareBetweenChinese};
  if ((space_usually_after(a) && is_latin_or_digit(b)) || (is_latin_or_digit(a) && b == '(')) {
    return SpaceLookup{kSpaceShareAfterPunctuation};
  }
  // A model name and its number, "RTX 4090".
  if ((is_latin_letter(a) && is_digit(b)) || (is_digit(a) && is_latin_letter(b))) {
    return SpaceLookup{kSpaceShareAfterPunctuation};
  }
  if (word_gaps == WordGaps::Unknown) return std::nullopt;
  // A doubled letter ("ll", "ff") is one word's; see text_with_spaces_of_picture.
  if (a == b && is_latin_letter(a)) return std::nullopt;
  // Digits stand on cells of one width, a narrow one ("1") far from the
  // next: against the pitch of a line of text its gaps look like spaces.
  if (word_gaps == WordGaps::FromPitch && is_digit(a) && is_digit(b)) return std::nullopt;
  if (is_latin_or_digit(a) && is_latin_or_digit(b)) return SpaceLookup{kSpaceShareBetweenWords, true};
  // The end of a sentence; a full stop before a digit or a small letter is
  // a number's or an abbreviation's.
  if (a == '.' && is_upper(b)) return SpaceLookup{kSpaceShareBetweenWords, true};
  return std::nullopt;
}

// Which columns of the picture hold ink (see line_ink), and how tall the
// ink is.
struct InkProfile {
  std::vector<bool> column_has_ink;
  int height = 0;
};

// Ink too small to be part of a letter, a speck of dust or of a JPEG's noise,
// is taken off the mask: one in the gap between two words would close it.
// The smallest part kept is a twelfth of the picture's height square; the
// full stop of small print may go with the flecks, it is still read, only
// its columns no longer count as ink.
void drop_flecks(cv::Mat& ink) {
  const int smallest = std::max(2, ink.rows * ink.rows / 144);
  drop_ink_parts(ink, [&](const cv::Rect&, int area) { return area < smallest; });
}

InkProfile ink_profile(const cv::Mat& line) {
  InkProfile profile;
  cv::Mat ink = line_ink(line);
  if (ink.empty()) return profile;
  drop_flecks(ink);
  drop_neighbour_ink(ink);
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
struct Gap {
  int width = 0;
  int start = 0;  // its first column
};

Gap widest_gap_in(const InkProfile& profile, int from, int to) {
  const int end = std::min(to, static_cast<int>(profile.column_has_ink.size()));
  Gap widest;
  int run = 0;
  for (int x = std::max(from, 0); x < end; ++x) {
    run = profile.column_has_ink[static_cast<size_t>(x)] ? 0 : run + 1;
    if (run > widest.width) widest = {run, x - run + 1};
  }
  return widest;
}

int widest_gap(const InkProfile& profile, int from, int to) { return widest_gap_in(profile, from, to).width; }

// How many separate stretches of ink columns lie in [from, to).
int ink_runs(const InkProfile& profile, int from, int to) {
  const int end = std::min(to, static_cast<int>(profile.column_has_ink.size()));
  int runs = 0;
  bool in_ink = false;
  for (int x = std::max(from, 0); x < end; ++x) {
    const bool ink = profile.column_has_ink[static_cast<size_t>(x)];
    if (ink && !in_ink) ++runs;
    in_ink = ink;
  }
  return runs;
}

float median(std::vector<int> values) {
  if (values.empty()) return 0.0f;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return static_cast<float>(*middle);
}

}  // namespace

std::string text_with_spaces_of_picture(const Recognition& read, const cv::Mat& line, float column_width) {
  const auto& characters = read.characters;
  bool line_shows_spaces = false;
  for (size_t i = 1; i + 1 < characters.size() && !line_shows_spaces; ++i) {
    line_shows_spaces =
        is_space(characters[i]) && !is_space(characters[i - 1]) && !is_space(characters[i + 1]);
  }
  // Without a space read, the pitch of the line's characters tells its
  // word gaps from the gaps between letters.
  const std::optional<float> pitch = line_shows_spaces ? std::nullopt : columns_per_character(read);
  const WordGaps word_gaps = line_shows_spaces ? WordGaps::FromReadSpaces
                             : pitch           ? WordGaps::FromPitch
                                               : WordGaps::Unknown;
  bool looked_for = false;
  const auto share_at = [&](size_t i) {
    static const std::string kNothing;
    return space_share_needed(i >= 2 ? characters[i - 2].text : kNothing, characters[i - 1].text,
                              characters[i].text, word_gaps);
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

  // Letters stand apart by more than the usual gap in pairs like "ll" and
  // "in"; a word gap the recogniser missed is about as wide as those it read.
  // On a line where it read none, as on a slightly blurred page, where the
  // narrow gaps between letters close but those between words stay open,
  // a word gap is a good part of a character's pitch and well beyond the
  // line's usual gap, so the letters of a word set wide stay together.
  const float pitch_pixels = pitch.value_or(0.0f) * column_width;
  const std::optional<float> letter_pitch = columns_per_character(read);
  const float word_gap = word_gaps == WordGaps::FromPitch
                             ? std::max(kWordGapInPitches * pitch_pixels, kWordGapOverUsualGaps * median(gaps))
                             : kWordGapOfReadSpaces * median(spaced);

  std::vector<bool> space_before(characters.size(), false);
  for (size_t i = 1; i < characters.size(); ++i) {
    const auto lookup = share_at(i);
    if (!lookup) continue;
    const float needed = !lookup->between_words            ? usual + lookup->share * space
                         : word_gaps == WordGaps::FromPitch ? word_gap
                                                            : std::max(usual + lookup->share * space, word_gap);
    // The recogniser reads a doubled letter at columns of its own choosing,
    // often past the space after it ("wil lall"), so after a doubled letter
    // the gap is looked for from the first one, and the ink after it tells
    // which side of the second it lies on: "moment to" has the second "t"
    // and then the "o" up to the column the "o" was read at, "will all"
    // only the "a".
    const bool doubled = lookup->between_words && i >= 2 && characters[i - 1].text == characters[i - 2].text;
    if (!doubled) {
      space_before[i] = static_cast<float>(gap_between(i - 1, i)) >= needed;
      continue;
    }
    // A blur runs the second letter and the next into one stretch of ink;
    // then how far that ink reaches tells: past the gap "s he" holds a
    // whole letter more than "as h" does.
    const Gap gap = widest_gap_in(profile, centre(i - 2), centre(i));
    if (static_cast<float>(gap.width) < needed) continue;
    const int ink_from = gap.start + gap.width;
    const bool second_after_gap =
        ink_runs(profile, ink_from, centre(i) + 1) >= 2 ||
        (letter_pitch && static_cast<float>(centre(i) - ink_from) >=
                             kDoubledLetterAfterGapInPitches * *letter_pitch * column_width);
    space_before[second_after_gap ? i - 1 : i] = true;
  }
  std::string text;
  for (size_t i = 0; i < characters.size(); ++i) {
    if (space_before[i]) text += ' ';
    text += characters[i].text;
  }
  return text;
}

std::optional<std::vector<bool>> spaces_put_in(const Recognition& read, const std::string& spaced) {
  std::vector<bool> space_before(read.characters.size(), false);
  size_t at = 0;
  for (size_t i = 0; i < read.characters.size(); ++i) {
    const std::string& text = read.characters[i].text;
    while (spaced.compare(at, text.size(), text) != 0 && at < spaced.size() && spaced[at] == ' ') {
      space_before[i] = true;
      ++at;
    }
    if (spaced.compare(at, text.size(), text) != 0) return std::nullopt;
    at += text.size();
  }
  if (at != spaced.size()) return std::nullopt;
  return space_before;
}

}  // namespace ardvex::onnx::ocr
