// Runs of the diarization sessions over caller-owned float buffers. Inputs
// go by name or, for the segmentation model, by position; the result is the
// first output. Every runtime failure comes back as an Inference error with
// the runtime's own text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/error.hpp"
#include "ardvex/onnx/session.hpp"

namespace ardvex::diarization {

struct InputTensor {
  std::string name;  // empty: the input at this position
  std::span<float> data;
  std::vector<int64_t> shape;
};

DiarizationOutcome<Ort::Value> run_first_output(Ort::Session& session,
                                                const std::vector<InputTensor>& inputs);
// The same, writing into `output`, a tensor made by the caller.
DiarizationOutcome<void> run_into_output(Ort::Session& session, const std::vector<InputTensor>& inputs,
                                         Ort::Value& output, const Ort::RunOptions& options);

// The float data of an output and its shape.
struct OutputView {
  std::span<const float> data;
  std::vector<int64_t> shape;
};
DiarizationOutcome<OutputView> view_output(const Ort::Value& value);

// An output read as rows x cols from dimensions `row_dim` and `col_dim`;
// "{context}: invalid output shape: ..." when the data does not fill them.
DiarizationOutcome<FloatMatrix> output_matrix(const OutputView& view, std::size_t row_dim,
                                              std::size_t col_dim, std::string_view context);
// The first rows x cols values of an output; the same error when too few.
DiarizationOutcome<FloatMatrix> output_rows(const OutputView& view, std::size_t rows, std::size_t cols,
                                            std::string_view context);

// A non-negative value converted with saturation: NaN and negatives give 0.
std::uint64_t saturating_u64(double value);

}  // namespace ardvex::diarization
