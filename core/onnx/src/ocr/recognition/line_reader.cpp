#include "ocr/recognition/line_reader.hpp"

#include <algorithm>
#include <cmath>

#include "ocr/reading/column_pitch.hpp"
#include "ocr/recognition/line_steps.hpp"

namespace ardvex::onnx::ocr {
namespace {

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

}  // namespace

LineReader::LineReader(TextRecognizer recognizer) : recognizer_(std::move(recognizer)) {}

OnnxResult<LineReader> LineReader::open(const std::filesystem::path& model,
                                        const std::filesystem::path& dictionary,
                                        const SessionSettings& session) {
  auto recognizer = TextRecognizer::open(model, dictionary, session);
  if (!recognizer) return std::unexpected(recognizer.error());
  return LineReader(std::move(*recognizer));
}

OnnxResult<Recognitions> LineReader::recognize(const std::vector<cv::Mat>& crops) {
  auto read = recognize(crops, StopCheck());
  if (!read) return std::unexpected(read.error());
  return std::move(**read);
}

OnnxResult<std::optional<Recognitions>> LineReader::recognize(
    const std::vector<cv::Mat>& crops, const StopCheck& stop,
    std::span<const std::pair<size_t, size_t>> alternatives) {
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

  PageReadings readings(recognizer_, crops, std::move(ratios), std::move(stretches), alternatives);
  auto read = run_pieces(
      readings.first_pieces(), recognizer_.threads(), [&](size_t piece) { return readings.run(piece); },
      asked);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<Recognitions>();
  return std::optional<Recognitions>(readings.settled());
}

OnnxResult<std::optional<std::optional<float>>> LineReader::page_letter_width(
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
  Recognitions read(pieces.size());
  auto done = read_side_by_side(pieces, kPieceStretch, read, stop);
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

OnnxResult<std::optional<std::monostate>> LineReader::read_side_by_side(const std::vector<cv::Mat>& crops,
                                                                        float stretch, Recognitions& results,
                                                                        SharedStop& stop) {
  std::vector<WorkPiece> pieces;
  for (size_t k = 0; k < crops.size(); ++k) {
    const cv::Mat& crop = crops[k];
    pieces.push_back({k, stretch * static_cast<float>(crop.cols) / static_cast<float>(crop.rows)});
  }
  return run_pieces(
      std::move(pieces), recognizer_.threads(),
      [&](size_t k) -> OnnxResult<MorePieces> {
        if (auto read = read_line(recognizer_, crops[k], crops[k], stretch, results[k]); !read)
          return std::unexpected(read.error());
        return MorePieces();
      },
      stop);
}

}  // namespace ardvex::onnx::ocr
