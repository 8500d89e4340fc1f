// The CRNN text recogniser: an ONNX session that scores the columns of a
// line crop drawn at the recogniser's height, one score per class of its
// character table for every 8 pixels along the line. It only reads crops:
// the scores are decoded and mended by the steps of recognition/.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <span>
#include <string>

#include "ardvex/onnx/session.hpp"
#include "ocr/reading/character_table.hpp"

namespace ardvex::onnx::ocr {

// The recogniser's scores for one line, and the line as drawn at its own
// proportions for finding its word gaps (judged against the height of its
// letters).
struct ScoredLine {
  Ort::Value output{nullptr};     // holds `scores`
  std::span<const float> scores;  // [columns × classes]
  size_t columns = 0;
  cv::Mat line;
  float column_width = 0.0f;  // pixels of `line` per score column
};

class TextRecognizer {
 public:
  static OnnxResult<TextRecognizer> open(const std::filesystem::path& model,
                                         const std::filesystem::path& dictionary,
                                         const SessionSettings& session);

  const CharacterTable& table() const { return table_; }
  // How many lines are read side by side: each is read on one thread.
  size_t threads() const { return threads_; }

  // The scores of `crop` drawn `stretch` times its own width. `photographed`
  // is the crop as cut from the page, before any restoring: its paper's
  // noise bounds the contrast stretch. Several threads may score lines at
  // once.
  OnnxResult<ScoredLine> score(const cv::Mat& crop, const cv::Mat& photographed, float stretch);

 private:
  TextRecognizer(Ort::Session session, std::string input, std::string output, CharacterTable table,
                 size_t threads);

  Ort::Session session_;
  std::string input_;
  std::string output_;
  CharacterTable table_;
  size_t threads_;
};

}  // namespace ardvex::onnx::ocr
