// A page's lines read into text: every line's readings and the steps after
// them (line_steps.hpp), run side by side on the session's threads.
#pragma once

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ardvex/onnx/session.hpp"
#include "ocr/base/line_reading.hpp"
#include "ocr/base/text_region.hpp"
#include "ocr/reading/parallel_batches.hpp"
#include "ocr/reading/recognizer.hpp"

namespace ardvex::onnx::ocr {

class LineReader {
 public:
  static OnnxResult<LineReader> open(const std::filesystem::path& model,
                                     const std::filesystem::path& dictionary, const SessionSettings& session);

  // One result per crop, in crop order; a crop read with too little
  // confidence gives nothing, and a thin letter its columns hold but none of
  // them reads is put back (see restore_dropped_letters). Every line is
  // drawn as wide as short pieces of a few of the page's lines show its
  // letters need, and a line that blur softened is read restored (see
  // restore_blurred_line); a line not restored whose characters got too few
  // or too many of the recogniser's columns even so is read again at the
  // width it needs. A line with words of letters read unsurely is read
  // again a little narrower and wider, and each of its words chosen by a
  // vote among the readings (see word_vote.hpp). Lines run side by side, on
  // as many threads as the session settings give (all processors for 0).
  OnnxResult<Recognitions> recognize(const std::vector<cv::Mat>& crops);
  // The same, with `stop` asked before each line's reading (from any of the
  // threads, one at a time); nothing once it said so.
  // `alternatives` are pairs of crops cut from one line, of which the
  // caller keeps the reading read surer (the first on a tie): only that one
  // is read again for the vote.
  OnnxResult<std::optional<Recognitions>> recognize(
      const std::vector<cv::Mat>& crops, const StopCheck& stop,
      std::span<const std::pair<size_t, size_t>> alternatives = {});

 private:
  explicit LineReader(TextRecognizer recognizer);
  // The width of the page's letters (see width_of_letters), from pieces of
  // a sample of its lines read first: no width when too few
  // characters were read, nothing when `stop` said so.
  OnnxResult<std::optional<std::optional<float>>> page_letter_width(const std::vector<cv::Mat>& crops,
                                                                    const std::vector<float>& ratios,
                                                                    SharedStop& stop);
  // Reads `crops`, each drawn `stretch` times its own width, one line a run
  // and the runs side by side, the widest first; nothing when `stop` said
  // so. One line a run is also the quickest on one thread: a batch of long
  // lines no longer fits the processor's caches.
  OnnxResult<std::optional<std::monostate>> read_side_by_side(const std::vector<cv::Mat>& crops,
                                                              float stretch, Recognitions& results,
                                                              SharedStop& stop);

  TextRecognizer recognizer_;
};

}  // namespace ardvex::onnx::ocr
