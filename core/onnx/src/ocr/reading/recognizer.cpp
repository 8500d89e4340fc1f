#include "ocr/reading/recognizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ardvex/onnx/tensor.hpp"
#include "ocr/reading/column_pitch.hpp"
#include "ocr/words/dropped_letters.hpp"
#include "ocr/base/grey_levels.hpp"
#include "ocr/lines/line_restore.hpp"
#include "ocr/words/line_spaces.hpp"
#include "ocr/lines/paper_noise.hpp"
#include "ocr/reading/parallel_batches.hpp"
#include "ocr/words/punctuation_marks.hpp"
#include "ocr/words/stray_marks.hpp"
#include "ocr/words/word_check.hpp"
#include "ocr/words/word_end_marks.hpp"
#include "ocr/words/word_list.hpp"
#include "ocr/words/word_vote.hpp"

namespace ardvex::onnx::ocr {
namespace {

constexpr int kMinLineWidth = 320;
// How many lines' first letters are read to learn a page's letter width.
constexpr size_t kLetterWidthSample = 6;
// The pieces of lines read to learn a page's letter width are this many
// times as wide as high: some thirty letters of Latin print, a dozen Chinese
// characters.
constexpr float kPieceRatio = 10.0f;
// The pieces are drawn this much wider than their own proportions, about as
// wide as Latin print needs: drawn narrower, the recogniser drops some of
// their letters and the letters seem wider than they are.
constexpr float kPieceStretch = 1.4f;
constexpr float kMinConfidence = 0.5f;
// A crop this much taller than wide holds a vertical line.
constexpr float kVerticalRatio = 1.5f;
// Shares of a line's pixels left out at each end of its grey range, and the
// least range worth stretching (below it the crop holds no ink).
constexpr double kContrastTail = 0.01;
constexpr int kLeastContrast = 32;

// The box grown by kCropMargin of its height on every side, along its own edges.
Quad with_margin(const Quad& box) {
  const cv::Point2f across = box[1] - box[0];
  const cv::Point2f down = box[3] - box[0];
  const float width = std::sqrt(across.dot(across));
  const float height = std::sqrt(down.dot(down));
  if (width <= 0.0f || height <= 0.0f) return box;
  const float margin = kCropMargin * std::min(width, height);
  const cv::Point2f x = across * (margin / width);
  const cv::Point2f y = down * (margin / height);
  return {box[0] - x - y, box[1] + x - y, box[2] + x + y, box[3] - x + y};
}

// The line's darkest and lightest levels (its 1st and 99th percentile of
// grey, so a speck or a glint does not count) stretched to black and white.
// Blur and a JPEG's smoothing leave the ink of small print grey, and the
// recogniser then drops whole letters; a sharp line already spans the range
// and stays as it is.
// A faint line in a camera's noise is stretched only as far as keeps that
// noise below kStretchedNoise: stretched to the full range, the noise grows
// as much as the ink, blurred thin letters (i, l, t) melt into their
// neighbours and the paper between them fills with specks. Its paper still
// goes to white, and its ink stays the grey the noise allows.
constexpr double kStretchedNoise = 2.0;
// Light that falls off along a line, or the edge of a shadow across it,
// leaves one end's paper darker than the other's: stretched as one, the
// dark end's gaps between letters stay grey, and the recogniser reads gaps
// there that are not and misses the ones that are. The paper's level is
// taken as the lightest grey within a line's height of each column, and a
// line whose paper varies by more than this share is lit evenly first.
constexpr double kUnevenPaper = 0.12;

// Whether the line was lit evenly anew.
bool even_out_light(cv::Mat& line, const cv::Mat& grey) {
  const int reach = std::max(grey.rows | 1, 3);
  cv::Mat column_light;
  cv::reduce(grey, column_light, 0, cv::REDUCE_MAX);
  column_light.convertTo(column_light, CV_32F);
  cv::Mat paper;
  cv::dilate(column_light, paper, cv::Mat::ones(1, reach, CV_8U), {-1, -1}, 1, cv::BORDER_REPLICATE);
  cv::blur(paper, paper, {reach, 1}, {-1, -1}, cv::BORDER_REPLICATE);
  double darkest = 0.0, lightest = 0.0;
  cv::minMaxLoc(paper, &darkest, &lightest);
  if (darkest <= 0.0 || lightest - darkest < kUnevenPaper * lightest) return false;
  cv::Mat gain;
  cv::divide(lightest, paper, gain);
  cv::Mat as_float;
  line.convertTo(as_float, CV_32F);
  for (int y = 0; y < as_float.rows; ++y) {
    auto* row = as_float.ptr<cv::Vec3f>(y);
    for (int x = 0; x < as_float.cols; ++x) row[x] *= gain.at<float>(0, x);
  }
  as_float.convertTo(line, CV_8U);
  return true;
}

// The noise of a line's paper as photographed, drawn at `size` and lit
// evenly as the picture the recogniser gets is: once a blurred line is
// restored, its letters' sharpened edges would count as noise too.
double noise_as_photographed(const cv::Mat& photographed, cv::Size size) {
  cv::Mat line, grey;
  cv::resize(photographed, line, size);
  cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  if (even_out_light(line, grey)) cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  return paper_noise(grey);
}

// `noise` is the paper's noise when it is measured elsewhere than on `line`.
void stretch_contrast(cv::Mat& line, std::optional<double> noise) {
  cv::Mat grey;
  cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  if (even_out_light(line, grey)) cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  const GreyLevels levels(grey);
  const int dark = levels.below(kContrastTail);
  const int light = levels.below(1.0 - kContrastTail);
  if (light - dark < kLeastContrast || (dark == 0 && light == 255)) return;
  const double full = 255.0 / static_cast<double>(light - dark);
  if (!noise) noise = paper_noise(grey);
  const double gain = *noise > 0.0 ? std::clamp(kStretchedNoise / *noise, 1.0, full) : full;
  line.convertTo(line, -1, gain, 255.0 - gain * light);
}

// A line read with a mean score below kUnsureLine is read again at the
// first two of these widths (times the one it was read at), and, when the
// three readings differ or hold a word the list lacks, at the other two; its words are then chosen by a
// vote among the readings (word_vote.hpp): which thin letters a faint line
// loses changes with the width it is drawn at. A line read surely, as
// every line of a clean page is, or one without words the vote could
// choose (Chinese), is read once.
constexpr std::array<float, 4> kVoteStretches{0.95f, 1.05f, 0.9f, 1.1f};
constexpr size_t kFirstVoters = 2;
constexpr float kUnsureLine = 0.9f;

bool read_unsurely(const Recognition& read) {
  return read.confidence < kUnsureLine && has_words_to_vote_on(read);
}

// A piece of work that gives no more.
OnnxResult<MorePieces> ending(OnnxResult<void> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return MorePieces();
}

size_t spaces_read(const Recognition& read) {
  return static_cast<size_t>(std::ranges::count_if(read.characters, is_space));
}

}  // namespace

CharacterTable::CharacterTable(std::vector<std::string> characters) {
  classes_.reserve(characters.size() + 2);
  classes_.emplace_back();  // the blank
  for (auto& c : characters) classes_.push_back(std::move(c));
  classes_.emplace_back(" ");
  // A dictionary that lists a character twice reads it with the first.
  for (size_t i = classes_.size(); i-- > 1;) indices_[classes_[i]] = i;
}

std::optional<size_t> CharacterTable::index_of(const std::string& text) const {
  const auto found = indices_.find(text);
  if (found == indices_.end()) return std::nullopt;
  return found->second;
}

OnnxResult<CharacterTable> CharacterTable::load(const std::filesystem::path& dictionary) {
  std::ifstream in(dictionary, std::ios::binary);
  if (!in)
    return fail(OnnxErrc::Load, fmt::format("cannot read the character dictionary {}", dictionary.string()));
  std::vector<std::string> characters;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    characters.push_back(line);
  }
  if (characters.empty()) {
    return fail(OnnxErrc::Load, fmt::format("the character dictionary {} is empty", dictionary.string()));
  }
  return CharacterTable(std::move(characters));
}

Recognition ctc_greedy_decode(std::span<const float> scores, size_t columns, const CharacterTable& table) {
  const size_t classes = table.class_count();
  Recognition out;
  size_t kept = 0;
  double score_sum = 0.0;
  size_t previous = 0;
  for (size_t t = 0; t < columns; ++t) {
    const auto column = scores.subspan(t * classes, classes);
    const size_t best = static_cast<size_t>(std::ranges::max_element(column) - column.begin());
    if (best != 0 && (t == 0 || best != previous)) {
      out.text += table.at(best);
      out.characters.push_back({table.at(best), t, column[best]});
      score_sum += column[best];
      ++kept;
    }
    previous = best;
  }
  out.confidence = kept == 0 ? 0.0f : static_cast<float>(score_sum / static_cast<double>(kept));
  return out;
}

cv::Mat crop_region(const cv::Mat& image, const Quad& detected) {
  const Quad box = with_margin(detected);
  const float width = std::max(cv::norm(box[0] - box[1]), cv::norm(box[2] - box[3]));
  const float height = std::max(cv::norm(box[0] - box[3]), cv::norm(box[1] - box[2]));
  const bool vertical = height >= width * kVerticalRatio;
  const float line = vertical ? width : height;  // its height once upright
  const float scale = crop_scale(line);
  const int w = std::max(static_cast<int>(std::lround(width * scale)), 1);
  const int h = std::max(static_cast<int>(std::lround(height * scale)), 1);
  const std::array<cv::Point2f, 4> target{cv::Point2f(0, 0), cv::Point2f(static_cast<float>(w), 0),
                                          cv::Point2f(static_cast<float>(w), static_cast<float>(h)),
                                          cv::Point2f(0, static_cast<float>(h))};
  const cv::Mat transform = cv::getPerspectiveTransform(box.data(), target.data());
  cv::Mat crop;
  cv::warpPerspective(image, crop, transform, cv::Size(w, h), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  if (vertical) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  pad_small_crop(crop, line, scale);
  return crop;
}

float crop_scale(float line) {
  const float padded = line * (1.0f + 2.0f * kSmallLinePadding);
  const bool small = line > 0.0f && padded < static_cast<float>(kLineHeight);
  return small ? static_cast<float>(kLineHeight) / padded : 1.0f;
}

void pad_small_crop(cv::Mat& crop, float line, float scale) {
  if (scale <= 1.0f) return;
  const int rows = std::max(kLineHeight - crop.rows, 0);
  const int side = static_cast<int>(std::lround(line * scale * kSmallLinePadding));
  cv::copyMakeBorder(crop, crop, rows / 2, rows - rows / 2, side, side, cv::BORDER_REPLICATE);
}

TextRecognizer::TextRecognizer(Ort::Session session, std::string input, std::string output,
                               CharacterTable table, size_t threads)
    : session_(std::move(session)),
      input_(std::move(input)),
      output_(std::move(output)),
      table_(std::move(table)),
      threads_(std::max<size_t>(threads, 1)) {}

OnnxResult<TextRecognizer> TextRecognizer::open(const std::filesystem::path& model,
                                                const std::filesystem::path& dictionary,
                                                const SessionSettings& session) {
  auto table = CharacterTable::load(dictionary);
  if (!table) return std::unexpected(table.error());
  // Each line is read on one thread of its own; the settings' threads are
  // how many lines are read side by side.
  SessionSettings one_thread = session;
  one_thread.intra_op_threads = 1;
  const int threads = session.intra_op_threads > 0 ? session.intra_op_threads : usable_intra_op_threads();
  auto opened = open_session(model, one_thread);
  if (!opened) return std::unexpected(opened.error());
  const auto inputs = input_names(*opened);
  const auto outputs = output_names(*opened);
  if (inputs.size() != 1 || outputs.empty()) {
    return fail(OnnxErrc::Load, fmt::format("{} is not a text recogniser: it has {} inputs and {} outputs",
                                            model.string(), inputs.size(), outputs.size()));
  }
  // A dictionary of another model would read every line as wrong characters.
  auto declared = contained(
      OnnxErrc::Load, [&] { return opened->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape(); });
  if (!declared) return std::unexpected(declared.error());
  if (declared->size() != 3) {
    return fail(OnnxErrc::Load, fmt::format("{} is not a text recogniser: its output has rank {}",
                                            model.string(), declared->size()));
  }
  const int64_t classes = declared->back();
  if (classes > 0 && static_cast<size_t>(classes) != table->class_count()) {
    return fail(OnnxErrc::Load,
                fmt::format("the recogniser {} has {} classes but the dictionary {} gives {}", model.string(),
                            classes, dictionary.string(), table->class_count()));
  }
  return TextRecognizer(std::move(*opened), inputs[0], outputs[0], std::move(*table),
                        static_cast<size_t>(threads));
}

OnnxResult<TextRecognizer::Recognitions> TextRecognizer::recognize(const std::vector<cv::Mat>& crops) {
  auto read = recognize(crops, StopCheck());
  if (!read) return std::unexpected(read.error());
  return std::move(**read);
}

OnnxResult<std::optional<TextRecognizer::Recognitions>> TextRecognizer::recognize(
    const std::vector<cv::Mat>& crops, const StopCheck& stop,
    std::span<const std::pair<size_t, size_t>> alternatives) {
  const size_t count = crops.size();
  Recognitions results(count);
  SharedStop asked(stop);
  std::vector<float> ratios;
  for (const auto& crop : crops)
    ratios.push_back(static_cast<float>(crop.cols) / static_cast<float>(crop.rows));
  // Lines of one page mostly share a font: short pieces of a few of its
  // lines, read first, tell how wide every line must be
  // drawn, so each is read once at that width.
  auto page_width = page_letter_width(crops, ratios, asked);
  if (!page_width) return std::unexpected(page_width.error());
  if (!*page_width) return std::optional<Recognitions>();
  const std::optional<float> letter_width = **page_width;
  std::vector<float> stretches;
  for (const auto& crop : crops)
    stretches.push_back(letter_width ? stretch_for(*letter_width, crop.rows) : 1.0f);

  // A line in another font or script than the pieces read, whose letters
  // got too few or too many columns even so, is read again at once, while
  // the other lines are still being read: piece `count + i` is line i's
  // second reading. Lines are read restored where blur softened them (and
  // then only once, see below); the letter width above is learnt from the
  // pieces as photographed, which is what its measure was fitted on.
  std::vector<float> other_stretches(count, 1.0f);
  Recognitions second(count);
  // Piece `(2 + k) * count + i` is line i read at its width times
  // kVoteStretches[k], for the vote on its words.
  std::vector<Recognitions> voters(kVoteStretches.size(), Recognitions(count));
  std::vector<std::atomic<size_t>> first_voters_left(count);
  for (auto& left : first_voters_left) left = kFirstVoters;
  std::vector<char> wants_vote(count, 0);
  // `partner[i]`: the other cut of line i, `count` for none, and
  // `pair_first[i]` the first of the two as given, which keeps its reading
  // when both are read as surely; there, how many of the two are still to
  // be read.
  std::vector<size_t> partner(count, count);
  std::vector<size_t> pair_first(count, count);
  std::vector<std::atomic<int>> pair_left(count);
  for (const auto& [a, b] : alternatives) {
    if (a >= count || b >= count || a == b || partner[a] != count || partner[b] != count) continue;
    partner[a] = b;
    partner[b] = a;
    pair_first[a] = pair_first[b] = a;
    pair_left[a] = 2;
  }
  std::vector<cv::Mat> restored(count);
  std::vector<WorkPiece> pieces;
  for (size_t i = 0; i < count; ++i) pieces.push_back({i, stretches[i] * ratios[i]});
  const auto read_piece = [&](size_t id) -> OnnxResult<MorePieces> {
    if (id >= 2 * count) {
      const size_t k = id / count - 2, i = id % count;
      if (auto read = read_one(restored[i], crops[i], stretches[i] * kVoteStretches[k], voters[k][i]); !read)
        return std::unexpected(read.error());
      // The last of the first voters to finish asks for the others, when
      // the readings so far differ or agree on a word the list lacks.
      if (k >= kFirstVoters || first_voters_left[i].fetch_sub(1) != 1) return MorePieces();
      const auto same_as_first = [&](const Recognitions& voter) {
        return !voter[i] || voter[i]->text == results[i]->text;
      };
      if (std::all_of(voters.begin(), voters.begin() + kFirstVoters, same_as_first) &&
          !has_unlisted_words(*results[i], WordList::english()))
        return MorePieces();
      MorePieces more;
      for (size_t later = kFirstVoters; later < kVoteStretches.size(); ++later)
        more.push_back({(2 + later) * count + i, stretches[i] * kVoteStretches[later] * ratios[i]});
      return more;
    }
    if (id >= count) {
      const size_t i = id - count;
      return ending(read_one(crops[i], crops[i], other_stretches[i], second[i]));
    }
    restored[id] = restore_blurred_line(crops[id]);
    if (auto read = read_one(restored[id], crops[id], stretches[id], results[id]); !read)
      return std::unexpected(read.error());
    // Smoothing a line's grain now and then leaves a line too blurred for
    // the recogniser to read at all (it reads marks without letters); the
    // line is then read restored with its grain kept, which costs a second
    // restoring and reading only on such lines.
    if (!results[id] && was_restored(restored[id], crops[id])) {
      cv::Mat grainy = restore_blurred_line(crops[id], Grain::Kept);
      if (cv::norm(grainy, restored[id], cv::NORM_INF) > 0.0) {
        restored[id] = std::move(grainy);
        if (auto read = read_one(restored[id], crops[id], stretches[id], results[id]); !read)
          return std::unexpected(read.error());
      }
    }
    // A restored line is not read again at a width of its own: restoring
    // gives back letters the blur ran together, so the columns its
    // characters got no longer tell a wrong width, and a second reading
    // cost as much as the first and read no better. Like any line not read
    // again so, it may still be read for the vote on its words.
    const auto pitch = results[id] && !was_restored(restored[id], crops[id])
                           ? columns_per_character(*results[id])
                           : std::nullopt;
    MorePieces more;
    if (pitch && needs_another_reading(*pitch, stretches[id])) {
      other_stretches[id] = stretch_wanted(*pitch, stretches[id]);
      more.push_back({count + id, other_stretches[id] * ratios[id]});
    } else {
      wants_vote[id] = results[id] && read_unsurely(*results[id]);
    }
    // Of two cuts of one line, only the one read surer is read for the
    // vote, once both were read: the other's reading is not kept.
    size_t voted = id;
    if (partner[id] != count) {
      if (pair_left[pair_first[id]].fetch_sub(1) != 1) return more;
      const size_t a = pair_first[id], b = partner[a];
      const auto surety = [&](size_t i) { return results[i] ? results[i]->confidence : -1.0f; };
      voted = surety(b) > surety(a) ? b : a;
    }
    if (!wants_vote[voted]) return more;
    for (size_t k = 0; k < kFirstVoters; ++k)
      more.push_back({(2 + k) * count + voted, stretches[voted] * kVoteStretches[k] * ratios[voted]});
    return more;
  };
  auto read = run_pieces(std::move(pieces), threads_, read_piece, asked);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<Recognitions>();
  // Drawn wider, a line now and then reads as one word; its first
  // reading, with a letter short, loses less.
  for (size_t i = 0; i < count; ++i) {
    if (!second[i] || spaces_read(*results[i]) > spaces_read(*second[i])) continue;
    results[i] = std::move(second[i]);
  }
  for (size_t i = 0; i < count; ++i) {
    std::vector<Recognition> others;
    for (auto& voter : voters)
      if (voter[i]) others.push_back(std::move(*voter[i]));
    if (results[i] && !others.empty()) take_voted_words(*results[i], others, WordList::english());
  }
  return std::optional<Recognitions>(std::move(results));
}

OnnxResult<std::optional<std::optional<float>>> TextRecognizer::page_letter_width(
    const std::vector<cv::Mat>& crops, const std::vector<float>& ratios, SharedStop& stop) {
  using Width = std::optional<float>;
  const std::vector<size_t> sample = letter_width_sample(ratios, kLetterWidthSample);
  if (sample.empty()) return std::optional<Width>(Width());
  std::vector<cv::Mat> pieces;
  for (size_t i : sample) {
    const cv::Mat& crop = crops[i];
    const int width =
        std::min(crop.cols, static_cast<int>(std::lround(kPieceRatio * static_cast<float>(crop.rows))));
    pieces.push_back(crop.colRange(0, width));
  }
  std::vector<size_t> all(pieces.size());
  std::iota(all.begin(), all.end(), 0);
  Recognitions read(pieces.size());
  auto done = recognize_lines(pieces, all, std::vector<float>(pieces.size(), kPieceStretch), read, stop);
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::optional<std::optional<float>>();
  std::vector<float> widths;
  for (size_t n = 0; n < pieces.size(); ++n) {
    const auto pitch = read[n] ? columns_per_character(*read[n]) : std::nullopt;
    if (pitch) widths.push_back(width_of_letters(*pitch, kPieceStretch, pieces[n].rows));
  }
  if (widths.empty()) return std::optional<Width>(Width());
  const auto middle = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
  std::ranges::nth_element(widths, middle);
  return std::optional<Width>(Width(*middle));
}

OnnxResult<std::optional<std::monostate>> TextRecognizer::recognize_lines(const std::vector<cv::Mat>& crops,
                                                                          std::vector<size_t> indices,
                                                                          std::vector<float> stretches,
                                                                          Recognitions& results,
                                                                          SharedStop& stop) {
  std::vector<WorkPiece> pieces;
  for (size_t k = 0; k < indices.size(); ++k) {
    const cv::Mat& crop = crops[indices[k]];
    pieces.push_back({k, stretches[k] * static_cast<float>(crop.cols) / static_cast<float>(crop.rows)});
  }
  return run_pieces(
      std::move(pieces), threads_,
      [&](size_t k) -> OnnxResult<MorePieces> {
        const cv::Mat& crop = crops[indices[k]];
        return ending(read_one(crop, crop, stretches[k], results[indices[k]]));
      },
      stop);
}

OnnxResult<void> TextRecognizer::read_one(const cv::Mat& crop, const cv::Mat& photographed, float stretch,
                                          std::optional<Recognition>& result) {
  return recognize_batch(std::span<const cv::Mat>(&crop, 1), std::span<const cv::Mat>(&photographed, 1),
                         std::span<const float>(&stretch, 1),
                         std::span<std::optional<Recognition>>(&result, 1));
}

OnnxResult<void> TextRecognizer::recognize_batch(std::span<const cv::Mat> crops,
                                                 std::span<const cv::Mat> photographed,
                                                 std::span<const float> stretches,
                                                 std::span<std::optional<Recognition>> results) {
  const auto ratio_of = [&](size_t n) {
    const cv::Mat& crop = crops[n];
    return static_cast<float>(crop.cols) / static_cast<float>(crop.rows);
  };
  float widest = static_cast<float>(kMinLineWidth) / kLineHeight;
  for (size_t n = 0; n < crops.size(); ++n) widest = std::max(widest, stretches[n] * ratio_of(n));
  const int width = static_cast<int>(kLineHeight * widest);
  const size_t plane = static_cast<size_t>(kLineHeight) * width;
  std::vector<float> input(crops.size() * 3 * plane, 0.0f);
  // Each line as the recogniser sees it, and at its own proportions for
  // finding its word gaps (judged against the height of its letters).
  std::vector<cv::Mat> lines(crops.size());
  std::vector<float> column_widths(crops.size());
  for (size_t n = 0; n < crops.size(); ++n) {
    const auto width_at = [&](float stretch) {
      return std::clamp(static_cast<int>(std::ceil(kLineHeight * stretch * ratio_of(n))), 1, width);
    };
    const auto drawn = [&](int drawn_width) {
      cv::Mat picture;
      const cv::Size size(drawn_width, kLineHeight);
      cv::resize(crops[n], picture, size);
      const bool restored = was_restored(crops[n], photographed[n]);
      stretch_contrast(picture,
                       restored ? std::optional(noise_as_photographed(photographed[n], size)) : std::nullopt);
      return picture;
    };
    const int resized_width = width_at(stretches[n]);
    lines[n] = drawn(width_at(1.0f));
    const cv::Mat resized = resized_width == lines[n].cols ? lines[n] : drawn(resized_width);
    column_widths[n] = static_cast<float>(lines[n].cols) / static_cast<float>(resized_width);
    float* image = input.data() + n * 3 * plane;
    for (int y = 0; y < kLineHeight; ++y) {
      const auto* row = resized.ptr<cv::Vec3b>(y);
      for (int x = 0; x < resized_width; ++x) {
        for (int c = 0; c < 3; ++c) {
          image[static_cast<size_t>(c) * plane + static_cast<size_t>(y) * width + x] =
              (static_cast<float>(row[x][c]) / 255.0f - 0.5f) / 0.5f;
        }
      }
    }
  }
  const std::array<int64_t, 4> shape{static_cast<int64_t>(crops.size()), 3, kLineHeight, width};
  std::vector<Ort::Value> inputs;
  inputs.push_back(borrow_tensor(std::span<float>(input), std::span<const int64_t>(shape)));
  auto outputs = run_session(session_, {input_.c_str()}, inputs, {output_.c_str()});
  if (!outputs) return std::unexpected(outputs.error());
  const auto out_shape = tensor_shape((*outputs)[0]);
  auto scores = tensor_view<float>((*outputs)[0], 3);
  if (!scores) return std::unexpected(scores.error());
  if (out_shape[0] != static_cast<int64_t>(crops.size()) ||
      out_shape[2] != static_cast<int64_t>(table_.class_count())) {
    return fail(OnnxErrc::Output,
                fmt::format("the recogniser's scores have shape [{}]", fmt::join(out_shape, ", ")));
  }
  const size_t columns = static_cast<size_t>(out_shape[1]);
  const size_t per_line = columns * table_.class_count();
  for (size_t n = 0; n < crops.size(); ++n) {
    const auto line_scores = scores->subspan(n * per_line, per_line);
    Recognition read = ctc_greedy_decode(line_scores, columns, table_);
    restore_dropped_letters(read, line_scores, columns, table_);
    if (read.confidence < kMinConfidence) continue;
    drop_stray_marks(read);
    const float column_width = column_widths[n] * static_cast<float>(width) / static_cast<float>(columns);
    restore_word_end_marks(read, line_scores, table_, lines[n], column_width, WordList::english());
    settle_mark_tails(read, line_scores, table_, lines[n], column_width);
    restore_lost_marks(read, line_scores, table_, lines[n], column_width);
    CheckedText checked = words_checked(read, text_with_spaces_of_picture(read, lines[n], column_width),
                                        line_scores, columns, table_, WordList::english());
    read.text = std::move(checked.text);
    read.words.clear();
    for (const auto& word : checked.words) {
      read.words.push_back({word.offset, word.length, static_cast<float>(word.first_column) * column_width,
                            static_cast<float>(word.last_column + 1) * column_width});
    }
    results[n] = std::move(read);
  }
  return {};
}

}  // namespace ardvex::onnx::ocr
