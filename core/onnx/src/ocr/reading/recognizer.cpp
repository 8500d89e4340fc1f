#include "ocr/reading/recognizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ardvex/onnx/tensor.hpp"
#include "ocr/base/line_reading.hpp"
#include "ocr/reading/line_picture.hpp"

namespace ardvex::onnx::ocr {
namespace {

constexpr int kMinLineWidth = 320;

}  // namespace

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

OnnxResult<ScoredLine> TextRecognizer::score(const cv::Mat& crop, const cv::Mat& photographed,
                                             float stretch) {
  const float ratio = static_cast<float>(crop.cols) / static_cast<float>(crop.rows);
  const float widest = std::max(static_cast<float>(kMinLineWidth) / kLineHeight, stretch * ratio);
  const int width = static_cast<int>(kLineHeight * widest);
  const size_t plane = static_cast<size_t>(kLineHeight) * width;
  std::vector<float> input(3 * plane, 0.0f);
  const auto width_at = [&](float at) {
    return std::clamp(static_cast<int>(std::ceil(kLineHeight * at * ratio)), 1, width);
  };
  const int resized_width = width_at(stretch);
  ScoredLine out;
  out.line = line_picture(crop, photographed, cv::Size(width_at(1.0f), kLineHeight));
  const cv::Mat resized = resized_width == out.line.cols
                              ? out.line
                              : line_picture(crop, photographed, cv::Size(resized_width, kLineHeight));
  for (int y = 0; y < kLineHeight; ++y) {
    const auto* row = resized.ptr<cv::Vec3b>(y);
    for (int x = 0; x < resized_width; ++x) {
      for (int c = 0; c < 3; ++c) {
        input[static_cast<size_t>(c) * plane + static_cast<size_t>(y) * width + x] =
            (static_cast<float>(row[x][c]) / 255.0f - 0.5f) / 0.5f;
      }
    }
  }
  const std::array<int64_t, 4> shape{1, 3, kLineHeight, width};
  std::vector<Ort::Value> inputs;
  inputs.push_back(borrow_tensor(std::span<float>(input), std::span<const int64_t>(shape)));
  auto outputs = run_session(session_, {input_.c_str()}, inputs, {output_.c_str()});
  if (!outputs) return std::unexpected(outputs.error());
  const auto out_shape = tensor_shape((*outputs)[0]);
  auto scores = tensor_view<float>((*outputs)[0], 3);
  if (!scores) return std::unexpected(scores.error());
  if (out_shape[0] != 1 || out_shape[2] != static_cast<int64_t>(table_.class_count())) {
    return fail(OnnxErrc::Output,
                fmt::format("the recogniser's scores have shape [{}]", fmt::join(out_shape, ", ")));
  }
  out.columns = static_cast<size_t>(out_shape[1]);
  out.scores = scores->subspan(0, out.columns * table_.class_count());
  const float column_width = static_cast<float>(out.line.cols) / static_cast<float>(resized_width);
  out.column_width = column_width * static_cast<float>(width) / static_cast<float>(out.columns);
  out.output = std::move((*outputs)[0]);
  return out;
}

}  // namespace ardvex::onnx::ocr
