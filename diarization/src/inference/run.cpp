#include "inference/run.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "ardvex/onnx/tensor.hpp"

namespace ardvex::diarization {

namespace {

struct PreparedRun {
  std::vector<std::string> names;
  std::vector<const char*> name_ptrs;
  std::vector<Ort::Value> values;
  std::string output_name;
};

DiarizationOutcome<PreparedRun> prepare(Ort::Session& session, const std::vector<InputTensor>& inputs) {
  auto prepared = onnx::contained(onnx::OnnxErrc::Run, [&] {
    PreparedRun run;
    const auto declared = onnx::input_names(session);
    const auto outputs = onnx::output_names(session);
    if (outputs.empty()) throw std::runtime_error("the model has no output");
    run.output_name = outputs.front();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!inputs[i].name.empty()) {
        run.names.push_back(inputs[i].name);
      } else if (i < declared.size()) {
        run.names.push_back(declared[i]);
      } else {
        throw std::runtime_error(fmt::format("the model has no input at position {}", i));
      }
      run.values.push_back(onnx::borrow_tensor<float>(inputs[i].data, inputs[i].shape));
    }
    for (const auto& n : run.names) run.name_ptrs.push_back(n.c_str());
    return run;
  });
  if (!prepared) return fail(DiarizationErrc::Inference, prepared.error().context);
  return std::move(*prepared);
}

}  // namespace

DiarizationOutcome<Ort::Value> run_first_output(Ort::Session& session,
                                                const std::vector<InputTensor>& inputs) {
  auto run = prepare(session, inputs);
  if (!run) return std::unexpected(run.error());
  auto outputs = onnx::run_session(session, run->name_ptrs, run->values, {run->output_name.c_str()});
  if (!outputs) return fail(DiarizationErrc::Inference, outputs.error().context);
  if (outputs->empty()) return fail(DiarizationErrc::Inference, "the model returned no output");
  return std::move(outputs->front());
}

DiarizationOutcome<void> run_into_output(Ort::Session& session, const std::vector<InputTensor>& inputs,
                                         Ort::Value& output, const Ort::RunOptions& options) {
  auto run = prepare(session, inputs);
  if (!run) return std::unexpected(run.error());
  const char* output_name = run->output_name.c_str();
  auto done = onnx::contained(onnx::OnnxErrc::Run, [&] {
    session.Run(options, run->name_ptrs.data(), run->values.data(), run->values.size(), &output_name, &output,
                1);
  });
  if (!done) return fail(DiarizationErrc::Inference, done.error().context);
  return {};
}

DiarizationOutcome<OutputView> view_output(const Ort::Value& value) {
  auto data = onnx::tensor_view<float>(value);
  if (!data) return fail(DiarizationErrc::Inference, data.error().context);
  auto shape = onnx::contained(onnx::OnnxErrc::Output, [&] { return onnx::tensor_shape(value); });
  if (!shape) return fail(DiarizationErrc::Inference, shape.error().context);
  return OutputView{*data, std::move(*shape)};
}

DiarizationOutcome<FloatMatrix> output_matrix(const OutputView& view, std::size_t row_dim,
                                              std::size_t col_dim, std::string_view context) {
  const auto& shape = view.shape;
  if (shape.size() <= std::max(row_dim, col_dim) || shape[row_dim] < 0 || shape[col_dim] < 0) {
    return fail(DiarizationErrc::Inference,
                fmt::format("{}: invalid output shape: [{}] has no dimensions {} and {}", context,
                            fmt::join(shape, ", "), row_dim, col_dim));
  }
  const auto rows = static_cast<std::size_t>(shape[row_dim]);
  const auto cols = static_cast<std::size_t>(shape[col_dim]);
  if (view.data.size() != rows * cols) {
    return fail(DiarizationErrc::Inference,
                fmt::format("{}: invalid output shape: {} values do not fill {} x {}", context,
                            view.data.size(), rows, cols));
  }
  FloatMatrix m(rows, cols);
  std::copy(view.data.begin(), view.data.end(), m.data.begin());
  return m;
}

DiarizationOutcome<FloatMatrix> output_rows(const OutputView& view, std::size_t rows, std::size_t cols,
                                            std::string_view context) {
  if (view.data.size() < rows * cols) {
    return fail(DiarizationErrc::Inference,
                fmt::format("{}: invalid output shape: {} values (shape [{}]) do not fill {} x {}", context,
                            view.data.size(), fmt::join(view.shape, ", "), rows, cols));
  }
  FloatMatrix m(rows, cols);
  std::copy_n(view.data.begin(), rows * cols, m.data.begin());
  return m;
}

std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace ardvex::diarization
