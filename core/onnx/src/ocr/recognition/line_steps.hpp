// What happens to a line once it is cut out, in order. Each reading of it:
// the recogniser's scores decoded, then mended (read_line). Each line: read
// restored where blur softened it, then read again at a width of its own
// when its characters got too few or too many columns, or else, when read
// unsurely, read a little narrower and wider for a vote on its words
// (PageReadings).
#pragma once

#include <atomic>
#include <cstddef>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/parallel_batches.hpp"
#include "ocr/reading/recognizer.hpp"

namespace ardvex::onnx::ocr {

// Reads `crop`, drawn `stretch` times its own width, into `result`; a line
// read with too little confidence keeps what `result` held. `photographed`
// is the crop as cut from the page, before any restoring.
OnnxResult<void> read_line(TextRecognizer& recognizer, const cv::Mat& crop, const cv::Mat& photographed,
                           float stretch, std::optional<Recognition>& result);

// Every reading of a page's lines, as pieces of work for run_pieces: piece
// i is line i's first reading, piece `count + i` its reading at a width of
// its own, piece `(2 + k) * count + i` its reading for the vote at the k-th
// of the vote's widths. A piece gives the pieces its outcome calls for.
class PageReadings {
 public:
  // `ratios[i]`: crop i's width over its height; `stretches[i]`: how much
  // wider than its own proportions line i is first drawn. `alternatives` are pairs of crops cut from one
  // line, of which the caller keeps the reading read surer (the first on a tie): only that one is read again
  // for the vote.
  PageReadings(TextRecognizer& recognizer, const std::vector<cv::Mat>& crops, std::vector<float> ratios,
               std::vector<float> stretches, std::span<const std::pair<size_t, size_t>> alternatives);
  PageReadings(const PageReadings&) = delete;
  PageReadings& operator=(const PageReadings&) = delete;

  // The first reading of every line.
  std::vector<WorkPiece> first_pieces() const;
  // Runs a piece; from several threads at once.
  OnnxResult<MorePieces> run(size_t piece);
  // Each line's reading, once every piece has run.
  Recognitions settled();

 private:
  OnnxResult<MorePieces> first_reading(size_t line);
  OnnxResult<void> read_again_with_grain_kept(size_t line);
  OnnxResult<MorePieces> reading_at_own_width(size_t line);
  OnnxResult<MorePieces> reading_for_vote(size_t voter, size_t line);
  // The line of a pair of cuts that is read for the vote, once both were
  // read; `line` itself when it has no other cut.
  std::optional<size_t> line_voted_on(size_t line);
  WorkPiece vote_piece(size_t voter, size_t line) const;

  TextRecognizer& recognizer_;
  const std::vector<cv::Mat>& crops_;
  const size_t count_;
  std::vector<float> ratios_;
  std::vector<float> stretches_;
  Recognitions results_;
  std::vector<cv::Mat> restored_;
  // A line in another font or script than the pieces the page's letter
  // width was learnt from, whose letters got too few or too many columns
  // even so, is read again at once at the width it needs, while the other
  // lines are still being read.
  std::vector<float> other_stretches_;
  Recognitions second_;
  // voters_[k][i]: line i read at its width times the k-th vote stretch.
  std::vector<Recognitions> voters_;
  std::vector<std::atomic<size_t>> first_voters_left_;
  std::vector<char> wants_vote_;
  // `partner_[i]`: the other cut of line i, `count_` for none, and
  // `pair_first_[i]` the first of the two as given, which keeps its
  // reading when both are read as surely; there, how many of the two are
  // still to be read.
  std::vector<size_t> partner_;
  std::vector<size_t> pair_first_;
  std::vector<std::atomic<int>> pair_left_;
};

}  // namespace ardvex::onnx::ocr
