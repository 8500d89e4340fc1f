#include "ocr/words/punctuation_marks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <vector>

#include "ocr/lines/line_ink.hpp"
#include "ocr/lines/neighbour_ink.hpp"
#include "ocr/words/read_character.hpp"

namespace ardvex::onnx::ocr {
namespace {

// The letters' x-height band is found from the rows of ink over this many
// picture heights either side of the mark: some twenty letters, enough for
// a steady band, near enough that a curled or turned line's baseline holds.
constexpr int kBandReachInHeights = 3;
// Rows of the band hold at least this share of the ink of the fullest row;
// ascenders and descenders, a few strokes, hold less.
constexpr float kBandRowShare = 0.35f;
// The mark's columns: this many x-heights either side of the column it was
// read at, about a stop's width and the recogniser's misplacement of it.
constexpr float kMarkReachInXHeights = 0.35f;
// A run of ink in the mark's columns belongs to a mark (or to a letter's
// foot) when it starts low in the x-height yet above the baseline (a piece
// of a descender that noise cut off starts on it or below), and ends near
// the baseline.
constexpr float kMarkTopBelowXLine = 0.3f;
constexpr float kMarkFootAboveBaseline = 0.25f;

// A run of ink down one column of the mask, its first and last rows.
struct InkRun {
  int column = 0;
  int top = 0;
  int bottom = 0;
};

// Whether two runs are of one 8-connected piece of ink.
bool touch(const InkRun& a, const InkRun& b) {
  return std::abs(a.column - b.column) <= 1 && a.top <= b.bottom + 1 && b.top <= a.bottom + 1;
}

struct LetterBand {
  int x_line = 0;
  int baseline = 0;
  float x_height() const { return static_cast<float>(baseline - x_line + 1); }
};

std::optional<LetterBand> letter_band(const cv::Mat& ink, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, ink.cols);
  if (to <= from) return std::nullopt;
  std::vector<int> counts(static_cast<size_t>(ink.rows), 0);
  for (int y = 0; y < ink.rows; ++y)
    counts[static_cast<size_t>(y)] = cv::countNonZero(ink.row(y).colRange(from, to));
  const int fullest = *std::ranges::max_element(counts);
  if (fullest == 0) return std::nullopt;
  const float least = kBandRowShare * static_cast<float>(fullest);
  LetterBand band{-1, -1};
  for (int y = 0; y < ink.rows; ++y) {
    if (static_cast<float>(counts[static_cast<size_t>(y)]) < least) continue;
    if (band.x_line < 0) band.x_line = y;
    band.baseline = y;
  }
  if (band.baseline - band.x_line < 2) return std::nullopt;
  return band;
}

// A mark without a tail and the one with it, each in its Latin and its
// full-width form (the recogniser splits its score for a mark between them).
struct MarkPair {
  std::array<std::string_view, 2> plain;
  std::array<std::string_view, 2> tailed;
};
constexpr std::array<MarkPair, 2> kMarkPairs{{{{".", "．"}, {",", "，"}}, {{":", "："}, {";", "；"}}}};

// The other mark of the pair `text` is the Latin form of, and whether
// that other one has the tail.
struct OtherMark {
  const std::array<std::string_view, 2>* forms;
  bool tailed;
};

std::optional<OtherMark> other_mark_of(const std::string& text) {
  for (const auto& pair : kMarkPairs) {
    if (pair.plain[0] == text) return OtherMark{&pair.tailed, true};
    if (pair.tailed[0] == text) return OtherMark{&pair.plain, false};
  }
  return std::nullopt;
}

// The class of `text`, 0 (the blank) for one the table lacks.
size_t class_of(const CharacterTable& table, std::string_view text) {
  return table.index_of(std::string(text)).value_or(0);
}

// A mark read already closes the word, in its Latin or its full-width
// form: none is put back before it.
bool is_closing_mark(const std::string& text) {
  constexpr std::array<std::string_view, 6> kFullWidth{"．", "，", "：", "；", "！", "？"};
  if (std::ranges::find(kFullWidth, text) != kFullWidth.end()) return true;
  return text.size() == 1 && std::ispunct(static_cast<unsigned char>(text[0])) != 0 && !may_close_word(text);
}

// The parts of the mask are looked for this many x-heights either side of
// the mark's column; a part reaching the window's edge is a word's letters.
constexpr float kLostMarkWindowInXHeights = 2.0f;

struct LostMarkInk {
  float depth = 0.0f;   // x-heights its ink reaches below the baseline
  float height = 0.0f;  // in x-heights
};

// The one part of the mask near picture column `x` low in the x-height and
// narrower than a letter, where it is a stop or a comma: it starts below the
// middle of the x-height yet above the baseline, ends at the baseline or a
// comma's tail below it, and holds more ink than a speck of noise. Nothing
// where no such part, or more than one, stands there (noise, or a letter's
// foot broken in pieces).
std::optional<LostMarkInk> lost_mark_ink(const cv::Mat& ink, int x) {
  const int reach = kBandReachInHeights * ink.rows;
  const auto band = letter_band(ink, x - reach, x + reach + 1);
  if (!band) return std::nullopt;
  const float x_height = band->x_height();
  const int window = static_cast<int>(std::lround(kLostMarkWindowInXHeights * x_height));
  const int from = std::max(x - window, 0);
  const int to = std::min(x + window + 1, ink.cols);
  if (to - from < 3) return std::nullopt;
  cv::Mat labels, stats, centroids;
  const int count =
      cv::connectedComponentsWithStats(ink.colRange(from, to), labels, stats, centroids, 8, CV_32S);
  const int half = std::max(1, static_cast<int>(std::lround(kLostMarkReachInXHeights * x_height)));
  std::optional<cv::Rect> low;
  int low_area = 0;
  for (int label = 1; label < count; ++label) {
    const cv::Rect part(stats.at<int>(label, cv::CC_STAT_LEFT) + from, stats.at<int>(label, cv::CC_STAT_TOP),
                        stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
    if (part.x > x + half || part.x + part.width - 1 < x - half) continue;
    if (part.x == from || part.x + part.width == to) continue;
    const float top = static_cast<float>(part.y - band->x_line) / x_height;
    const float width = static_cast<float>(part.width) / x_height;
    if (top < kLostMarkTopBelowXLine || width > kLostMarkMostWidth) continue;
    if (low) return std::nullopt;
    low = part;
    low_area = stats.at<int>(label, cv::CC_STAT_AREA);
  }
  if (!low) return std::nullopt;
  const float top = static_cast<float>(low->y - band->x_line) / x_height;
  const float foot = static_cast<float>(low->y + low->height - 1 - band->baseline) / x_height;
  const float area = static_cast<float>(low_area) / (x_height * x_height);
  if (top > kLostMarkLowestTop || foot < -kMarkFootAboveBaseline || foot > kMostTailDepth ||
      area < kLostMarkLeastArea)
    return std::nullopt;
  return LostMarkInk{std::max(foot, 0.0f), static_cast<float>(low->height) / x_height};
}

}  // namespace

std::optional<float> mark_tail_depth(const cv::Mat& ink, int x) {
  const int reach = kBandReachInHeights * ink.rows;
  const auto band = letter_band(ink, x - reach, x + reach + 1);
  if (!band) return std::nullopt;
  const float x_height = band->x_height();
  const int half = std::max(1, static_cast<int>(std::lround(kMarkReachInXHeights * x_height)));
  const int first = std::max(x - half, 0);
  const int last = std::min(x + half, ink.cols - 1);
  std::vector<InkRun> runs;
  for (int column = first; column <= last; ++column) {
    for (int y = 0; y < ink.rows;) {
      if (ink.at<unsigned char>(y, column) == 0) {
        ++y;
        continue;
      }
      const int top = y;
      while (y < ink.rows && ink.at<unsigned char>(y, column) != 0) ++y;
      runs.push_back({column, top, y - 1});
    }
  }
  const auto baseline = static_cast<float>(band->baseline);
  const float highest_top = static_cast<float>(band->x_line) + kMarkTopBelowXLine * x_height;
  const float highest_foot = baseline - kMarkFootAboveBaseline * x_height;
  const auto is_mark = [&](const InkRun& run) {
    const auto top = static_cast<float>(run.top);
    return top >= highest_top && run.top < band->baseline && static_cast<float>(run.bottom) >= highest_foot;
  };
  // A diagonal tail leaves pieces of its own in the columns beside the
  // mark's dot, starting low; one counts where it touches the mark.
  const auto is_tail_of_mark = [&](const InkRun& piece) {
    if (piece.top < band->baseline) return false;
    return std::ranges::any_of(runs, [&](const InkRun& run) { return is_mark(run) && touch(run, piece); });
  };
  std::optional<int> deepest;
  for (const auto& run : runs) {
    if (is_mark(run) || is_tail_of_mark(run)) deepest = std::max(deepest.value_or(run.bottom), run.bottom);
  }
  if (!deepest) return std::nullopt;
  return static_cast<float>(*deepest - band->baseline) / x_height;
}

void settle_mark_tails(Recognition& read, std::span<const float> scores, const CharacterTable& table,
                       const cv::Mat& line, float column_width) {
  const size_t classes = table.class_count();
  if (classes == 0 || line.empty()) return;
  const size_t columns = scores.size() / classes;
  cv::Mat ink;
  bool changed = false;
  for (auto& c : read.characters) {
    const auto other = other_mark_of(c.text);
    // Scores are softmaxed: a mark read this surely leaves the other less.
    if (!other || c.score > 1.0f - kLeastOtherMarkScore || c.column >= columns) continue;
    const auto at = scores.subspan(c.column * classes, classes);
    float other_score = 0.0f;
    for (const auto text : *other->forms) {
      if (const size_t k = class_of(table, text); k != 0) other_score += at[k];
    }
    if (other_score < kLeastOtherMarkScore) continue;
    if (ink.empty()) {
      ink = line_ink(line);
      if (ink.empty()) return;
      drop_neighbour_ink(ink);
    }
    const int x = static_cast<int>(std::lround((static_cast<float>(c.column) + 0.5f) * column_width));
    const auto depth = mark_tail_depth(ink, x);
    if (!depth || *depth > kMostTailDepth) continue;
    const bool shows_tail = *depth >= kLeastTailDepth;
    const bool shows_none = *depth <= kMostStopDepth;
    if (other->tailed ? !shows_tail : !shows_none) continue;
    c.text = std::string((*other->forms)[0]);
    changed = true;
  }
  if (changed) spell_from_characters(read);
}

void restore_lost_marks(Recognition& read, std::span<const float> scores, const CharacterTable& table,
                        const cv::Mat& line, float column_width) {
  const size_t classes = table.class_count();
  if (classes == 0 || line.empty() || read.characters.empty()) return;
  const size_t columns = scores.size() / classes;
  const std::array<size_t, 4> marks{class_of(table, "."), class_of(table, "．"), class_of(table, ","),
                                    class_of(table, "，")};
  const auto mark_score = [&](size_t t) {
    float sum = 0.0f;
    for (const size_t k : marks) {
      if (k != 0) sum += scores[t * classes + k];
    }
    return sum;
  };
  cv::Mat ink;
  std::vector<ReadCharacter> out;
  bool changed = false;
  for (size_t i = 0; i < read.characters.size(); ++i) {
    const ReadCharacter& c = read.characters[i];
    const ReadCharacter* next = i + 1 < read.characters.size() ? &read.characters[i + 1] : nullptr;
    if (changed) out.push_back(c);
    if (!may_close_word(c.text) || (next && is_closing_mark(next->text))) continue;
    size_t best = 0;
    float best_score = 0.0f;
    for (size_t t = c.column + 1; t < std::min(next ? next->column : columns, columns); ++t) {
      if (const float score = mark_score(t); score > best_score) best_score = score, best = t;
    }
    if (best_score < kLeastLostMarkScore) continue;
    // A mark its column reads best was read, and dropped as a speck's.
    const auto column = scores.subspan(best * classes, classes);
    const auto read_best = static_cast<size_t>(std::ranges::max_element(column) - column.begin());
    if (read_best != 0 && std::ranges::find(marks, read_best) != marks.end()) continue;
    if (ink.empty()) {
      ink = line_ink(line);
      if (ink.empty()) return;
      drop_neighbour_ink(ink);
    }
    const int x = static_cast<int>(std::lround((static_cast<float>(best) + 0.5f) * column_width));
    const auto mark = lost_mark_ink(ink, x);
    if (!mark) continue;
    if (!changed)
      out.assign(read.characters.begin(), read.characters.begin() + static_cast<std::ptrdiff_t>(i + 1));
    const bool comma = mark->depth >= kLeastTailDepth || mark->height >= kLeastCommaHeight;
    out.push_back({comma ? "," : ".", best, best_score});
    changed = true;
  }
  if (!changed) return;
  read.characters = std::move(out);
  spell_from_characters(read);
}

}  // namespace ardvex::onnx::ocr
