#include "ocr/recognition/line_steps.hpp"

#include <algorithm>
#include <array>
#include <opencv2/core.hpp>

#include "ocr/lines/line_restore.hpp"
#include "ocr/reading/column_pitch.hpp"
#include "ocr/reading/ctc_decode.hpp"
#include "ocr/words/code_glyphs.hpp"
#include "ocr/words/dropped_letters.hpp"
#include "ocr/words/letter_zeros.hpp"
#include "ocr/words/line_spaces.hpp"
#include "ocr/words/punctuation_marks.hpp"
#include "ocr/words/stray_marks.hpp"
#include "ocr/words/word_check.hpp"
#include "ocr/words/word_end_marks.hpp"
#include "ocr/words/word_list.hpp"
#include "ocr/words/word_vote.hpp"

namespace ardvex::onnx::ocr {
namespace {

constexpr float kMinConfidence = 0.5f;

// A line read with a mean score below kUnsureLine is read again at the
// first two of these widths (times the one it was read at), and, when the
// three readings differ or hold a word the list lacks, at the other two;
// its words are then chosen by a vote among the readings (word_vote.hpp):
// which thin letters a faint line loses changes with the width it is drawn
// at. A line read surely, as every line of a clean page is, or one without
// words the vote could choose (Chinese), is read once.
constexpr std::array<float, 4> kVoteStretches{0.95f, 1.05f, 0.9f, 1.1f};
constexpr size_t kFirstVoters = 2;
constexpr float kUnsureLine = 0.9f;

void check_words(Recognition& read, const ScoredLine& line, const CharacterTable& table,
                 const WordList& words);

// A reading's steps, in order: decoding, the letters the blank outscored
// put back, too unsure a line dropped, the specks read as marks taken off,
// the marks blur split among their forms put back at words' ends and their
// tails settled, stops and commas read from the marks' ink, code's glyphs
// and the zeros read among letters mended, then the spaces the picture
// shows put in and the Latin words checked.
std::optional<Recognition> text_of(const ScoredLine& line, const CharacterTable& table) {
  const WordList& words = WordList::english();
  Recognition read = ctc_greedy_decode(line.scores, line.columns, table);
  restore_dropped_letters(read, line.scores, line.columns, table);
  if (read.confidence < kMinConfidence) return std::nullopt;
  drop_stray_marks(read);
  restore_word_end_marks(read, line.scores, table, line.line, line.column_width, words);
  settle_mark_tails(read, line.scores, table, line.line, line.column_width);
  restore_lost_marks(read, line.scores, table, line.line, line.column_width);
  mend_code_glyphs(read, line.scores, table);
  read_zeros_among_letters(read, line.scores, table);
  check_words(read, line, table, words);
  return read;
}

// The text with the picture's spaces and its words checked, and where
// each word stands along the line.
void check_words(Recognition& read, const ScoredLine& line, const CharacterTable& table,
                 const WordList& words) {
  CheckedText checked = words_checked(read, text_with_spaces_of_picture(read, line.line, line.column_width),
                                      line.scores, line.columns, table, words);
  read.text = std::move(checked.text);
  read.words.clear();
  for (const auto& word : checked.words) {
    read.words.push_back({word.offset, word.length, static_cast<float>(word.first_column) * line.column_width,
                          static_cast<float>(word.last_column + 1) * line.column_width});
  }
}

bool read_unsurely(const Recognition& read) {
  return read.confidence < kUnsureLine && has_words_to_vote_on(read);
}

size_t spaces_read(const Recognition& read) {
  return static_cast<size_t>(std::ranges::count_if(read.characters, is_space));
}

}  // namespace

OnnxResult<void> read_line(TextRecognizer& recognizer, const cv::Mat& crop, const cv::Mat& photographed,
                           float stretch, std::optional<Recognition>& result) {
  auto scored = recognizer.score(crop, photographed, stretch);
  if (!scored) return std::unexpected(scored.error());
  if (auto read = text_of(*scored, recognizer.table())) result = std::move(*read);
  return {};
}

// A line's first reading and what follows from it, in order: restored
// where blur softened it and read; read again with its grain kept when the
// smoothing left it unreadable; then either read again at the width it
// needs, or, when read unsurely, read for the vote on its words.
OnnxResult<MorePieces> PageReadings::first_reading(size_t i) {
  restored_[i] = restore_blurred_line(crops_[i]);
  if (auto read = read_line(recognizer_, restored_[i], crops_[i], stretches_[i], results_[i]); !read)
    return std::unexpected(read.error());
  if (auto read = read_again_with_grain_kept(i); !read) return std::unexpected(read.error());
  // A restored line is not read again at a width of its own: restoring
  // gives back letters the blur ran together, so the columns its
  // characters got no longer tell a wrong width, and a second reading
  // cost as much as the first and read no better. Like any line not read
  // again so, it may still be read for the vote on its words.
  const auto pitch = results_[i] && !was_restored(restored_[i], crops_[i])
                         ? columns_per_character(*results_[i])
                         : std::nullopt;
  MorePieces more;
  if (pitch && needs_another_reading(*pitch, stretches_[i])) {
    other_stretches_[i] = stretch_wanted(*pitch, stretches_[i]);
    more.push_back({count_ + i, other_stretches_[i] * ratios_[i]});
  } else {
    wants_vote_[i] = results_[i] && read_unsurely(*results_[i]);
  }
  const auto voted = line_voted_on(i);
  if (!voted || !wants_vote_[*voted]) return more;
  for (size_t k = 0; k < kFirstVoters; ++k) more.push_back(vote_piece(k, *voted));
  return more;
}

PageReadings::PageReadings(TextRecognizer& recognizer, const std::vector<cv::Mat>& crops,
                           std::vector<float> ratios, std::vector<float> stretches,
                           std::span<const std::pair<size_t, size_t>> alternatives)
    : recognizer_(recognizer),
      crops_(crops),
      count_(crops.size()),
      ratios_(std::move(ratios)),
      stretches_(std::move(stretches)),
      results_(count_),
      restored_(count_),
      other_stretches_(count_, 1.0f),
      second_(count_),
      voters_(kVoteStretches.size(), Recognitions(count_)),
      first_voters_left_(count_),
      wants_vote_(count_, 0),
      partner_(count_, count_),
      pair_first_(count_, count_),
      pair_left_(count_) {
  for (auto& left : first_voters_left_) left = kFirstVoters;
  for (const auto& [a, b] : alternatives) {
    if (a >= count_ || b >= count_ || a == b || partner_[a] != count_ || partner_[b] != count_) continue;
    partner_[a] = b;
    partner_[b] = a;
    pair_first_[a] = pair_first_[b] = a;
    pair_left_[a] = 2;
  }
}

std::vector<WorkPiece> PageReadings::first_pieces() const {
  std::vector<WorkPiece> pieces;
  for (size_t i = 0; i < count_; ++i) pieces.push_back({i, stretches_[i] * ratios_[i]});
  return pieces;
}

OnnxResult<MorePieces> PageReadings::run(size_t piece) {
  if (piece >= 2 * count_) return reading_for_vote(piece / count_ - 2, piece % count_);
  if (piece >= count_) return reading_at_own_width(piece - count_);
  return first_reading(piece);
}

// Smoothing a line's grain now and then leaves a line too blurred for the
// recogniser to read at all (it reads marks without letters); the line is
// then read restored with its grain kept, which costs a second restoring
// and reading only on such lines.
OnnxResult<void> PageReadings::read_again_with_grain_kept(size_t i) {
  if (results_[i] || !was_restored(restored_[i], crops_[i])) return {};
  cv::Mat grainy = restore_blurred_line(crops_[i], Grain::Kept);
  if (!(cv::norm(grainy, restored_[i], cv::NORM_INF) > 0.0)) return {};
  restored_[i] = std::move(grainy);
  return read_line(recognizer_, restored_[i], crops_[i], stretches_[i], results_[i]);
}

// Read as photographed: the letter width it is read at is learnt from the
// pieces as photographed, which is what its measure was fitted on.
OnnxResult<MorePieces> PageReadings::reading_at_own_width(size_t i) {
  if (auto read = read_line(recognizer_, crops_[i], crops_[i], other_stretches_[i], second_[i]); !read)
    return std::unexpected(read.error());
  return MorePieces();
}

// The last of the first voters to finish asks for the others, when the
// readings so far differ or agree on a word the list lacks.
OnnxResult<MorePieces> PageReadings::reading_for_vote(size_t k, size_t i) {
  if (auto read =
          read_line(recognizer_, restored_[i], crops_[i], stretches_[i] * kVoteStretches[k], voters_[k][i]);
      !read)
    return std::unexpected(read.error());
  if (k >= kFirstVoters || first_voters_left_[i].fetch_sub(1) != 1) return MorePieces();
  const auto same_as_first = [&](const Recognitions& voter) {
    return !voter[i] || voter[i]->text == results_[i]->text;
  };
  if (std::all_of(voters_.begin(), voters_.begin() + kFirstVoters, same_as_first) &&
      !has_unlisted_words(*results_[i], WordList::english()))
    return MorePieces();
  MorePieces more;
  for (size_t later = kFirstVoters; later < kVoteStretches.size(); ++later)
    more.push_back(vote_piece(later, i));
  return more;
}

// Of two cuts of one line, only the one read surer is read for the vote,
// once both were read: the other's reading is not kept.
std::optional<size_t> PageReadings::line_voted_on(size_t i) {
  if (partner_[i] == count_) return i;
  if (pair_left_[pair_first_[i]].fetch_sub(1) != 1) return std::nullopt;
  const size_t a = pair_first_[i], b = partner_[a];
  const auto surety = [&](size_t line) { return results_[line] ? results_[line]->confidence : -1.0f; };
  return surety(b) > surety(a) ? b : a;
}

WorkPiece PageReadings::vote_piece(size_t k, size_t i) const {
  return {(2 + k) * count_ + i, stretches_[i] * kVoteStretches[k] * ratios_[i]};
}

Recognitions PageReadings::settled() {
  // Drawn wider, a line now and then reads as one word; its first
  // reading, with a letter short, loses less.
  for (size_t i = 0; i < count_; ++i) {
    if (!second_[i] || spaces_read(*results_[i]) > spaces_read(*second_[i])) continue;
    results_[i] = std::move(second_[i]);
  }
  for (size_t i = 0; i < count_; ++i) {
    std::vector<Recognition> others;
    for (auto& voter : voters_)
      if (voter[i]) others.push_back(std::move(*voter[i]));
    if (results_[i] && !others.empty()) take_voted_words(*results_[i], others, WordList::english());
  }
  return std::move(results_);
}

}  // namespace ardvex::onnx::ocr
