// The CRNN text recogniser: each detected box is cut out and straightened,
// scaled to the model's line height, and the per-column class scores are
// read with CTC (best class per column, repeats merged, blanks dropped).
// Letters the blank outscored column by column are put back
// (dropped_letters.hpp), marks whose score blur split among their forms
// put back at words' ends (word_end_marks.hpp), stops and commas read from
// the marks' ink (punctuation_marks.hpp), the spaces the picture shows put in
// (line_spaces.hpp), and Latin words checked against an English word list
// (word_check.hpp).
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ardvex/onnx/session.hpp"
#include "ocr/reading/parallel_batches.hpp"
#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

// The recogniser's classes: the CTC blank, the dictionary's characters in
// file order, then the space.
class CharacterTable {
 public:
  static OnnxResult<CharacterTable> load(const std::filesystem::path& dictionary);
  explicit CharacterTable(std::vector<std::string> characters);

  size_t class_count() const { return classes_.size(); }
  const std::string& at(size_t index) const { return classes_[index]; }
  // The class that reads `text`; nothing when none does.
  std::optional<size_t> index_of(const std::string& text) const;

 private:
  std::vector<std::string> classes_;
  std::unordered_map<std::string, size_t> indices_;
};

// A character as the recogniser read it, and the score column it was read at.
struct ReadCharacter {
  std::string text;
  size_t column = 0;
  float score = 1.0f;  // the recogniser's score for it at that column
};

inline bool is_space(const ReadCharacter& c) {
  return c.text == " ";
}

// A word of a line's text (the characters between two spaces) and where it
// stands along the line, in pixels of the line drawn at its own proportions
// and the recogniser's height.
struct WordPlace {
  size_t offset = 0;  // in the text
  size_t length = 0;
  float left = 0.0f;
  float right = 0.0f;
};

struct Recognition {
  std::string text;
  float confidence = 0.0f;                // mean score of the kept columns
  std::vector<ReadCharacter> characters;  // in reading order; their texts make `text`
  // The words of `text` once they were checked; none when their places are
  // not known.
  std::vector<WordPlace> words;
};

// `read`'s text made anew from its characters, once a step changed them.
inline void spell_from_characters(Recognition& read) {
  read.text.clear();
  for (const auto& c : read.characters) read.text += c.text;
}

// The height every line is drawn at for the recogniser.
inline constexpr int kLineHeight = 48;

// The detector's boxes hug the ink; the recogniser was trained on lines with
// some background around them, and without it reads a narrow gap between
// words as no space and clips the first and last letters. With more of it,
// the letters of a page's long lines of small print get too few of the
// recogniser's columns, and doubled letters run into one ("wil", "fll").
inline constexpr float kCropMargin = 0.15f;

// A line lower than the recogniser's height is cut out straight at that
// height, so its pixels are resampled once: cut at its own size and then
// enlarged, the narrow gaps between small words blur shut and read as no
// space. Such a line also gets this much of its own edge repeated on every
// side, the background the recogniser reads small text best with; taken
// from the picture instead, it would hold the next lines of a dense page.
inline constexpr float kSmallLinePadding = 0.1f;

// Greedy CTC over a [columns × classes] score matrix.
Recognition ctc_greedy_decode(std::span<const float> scores, size_t columns, const CharacterTable& table);

// The box, with a margin of 0.15 of its shorter side all round, cut out
// of `image` and turned upright; tall boxes are taken for vertical lines and
// turned a quarter to the left. A line lower than the recogniser's height
// comes out at that height, enlarged in the same step and set in a narrow
// border of its own edge.
cv::Mat crop_region(const cv::Mat& image, const Quad& box);
// How much a crop of a line `line` pixels high (its margin included) is
// enlarged in the cut: more than 1 for a line lower than the recogniser's
// height with its padding.
float crop_scale(float line);
// A crop cut at crop_scale(line) set in the border of its own edge that a
// small line gets; others stay as they are.
void pad_small_crop(cv::Mat& crop, float line, float scale);

class TextRecognizer {
 public:
  static OnnxResult<TextRecognizer> open(const std::filesystem::path& model,
                                         const std::filesystem::path& dictionary,
                                         const SessionSettings& session);

  using Recognitions = std::vector<std::optional<Recognition>>;

  // One result per crop, in crop order; a crop read with too little
  // confidence gives nothing, and a thin letter its columns hold but none of
  // them reads is put back (see restore_dropped_letters). Every line is
  // drawn as wide as short pieces of a few of the page's lines show its
  // letters need, and a line that blur softened is read restored (see
  // restore_blurred_line); a line not restored whose characters got too few
  // or too many of the recogniser's columns even so is read again at the
  // width it needs. A line with words of letters read unsurely is read
  // again a little narrower and wider, and each of its words chosen by a
  // vote among the readings (see word_vote.hpp). Batches of lines run side
  // by side, on as many threads as the session settings give (all
  // processors for 0).
  OnnxResult<Recognitions> recognize(const std::vector<cv::Mat>& crops);
  // The same, with `stop` asked before each batch (from any of the threads,
  // one at a time); nothing once it said so.
  // `alternatives` are pairs of crops cut from one line, of which the
  // caller keeps the reading read surer (the first on a tie): only that one
  // is read again for the vote.
  OnnxResult<std::optional<Recognitions>> recognize(
      const std::vector<cv::Mat>& crops, const StopCheck& stop,
      std::span<const std::pair<size_t, size_t>> alternatives = {});

 private:
  TextRecognizer(Ort::Session session, std::string input, std::string output, CharacterTable table,
                 size_t threads);
  // The width of the page's letters (see width_of_letters), from pieces of
  // a sample of its lines read first: no width when too few
  // characters were read, nothing when `stop` said so.
  OnnxResult<std::optional<std::optional<float>>> page_letter_width(const std::vector<cv::Mat>& crops,
                                                                    const std::vector<float>& ratios,
                                                                    SharedStop& stop);
  // Reads the crops at `indices`, each drawn `stretches[n]` times its own
  // width, one line a run and the runs side by side, the widest first;
  // nothing when `stop` said so. One line a run is also the quickest on one
  // thread: a batch of long lines no longer fits the processor's caches.
  OnnxResult<std::optional<std::monostate>> recognize_lines(const std::vector<cv::Mat>& crops,
                                                            std::vector<size_t> indices,
                                                            std::vector<float> stretches,
                                                            Recognitions& results, SharedStop& stop);
  // Reads one line as recognize_batch does.
  OnnxResult<void> read_one(const cv::Mat& crop, const cv::Mat& photographed, float stretch,
                            std::optional<Recognition>& result);
  // Reads the crops in one run, each drawn `stretches[n]` times its own
  // width, into `results[n]`; a line read with too little confidence keeps
  // what `results` held. `photographed[n]` is crop n as cut from the page,
  // before any restoring: its paper's noise bounds the contrast stretch.
  OnnxResult<void> recognize_batch(std::span<const cv::Mat> crops, std::span<const cv::Mat> photographed,
                                   std::span<const float> stretches,
                                   std::span<std::optional<Recognition>> results);

  Ort::Session session_;
  std::string input_;
  std::string output_;
  CharacterTable table_;
  size_t threads_;
};

}  // namespace ardvex::onnx::ocr
