// Tensors over caller memory in, checked views of outputs out.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ardvex/onnx/session.hpp"

namespace ardvex::onnx {

// A CPU tensor that borrows `data`; the memory must outlive the run.
template <class T>
Ort::Value borrow_tensor(std::span<T> data, std::span<const int64_t> shape) {
  static const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor<T>(cpu, data.data(), data.size(), shape.data(), shape.size());
}

std::vector<int64_t> tensor_shape(const Ort::Value& value);

// The elements of an output tensor of element type T, checked for type and
// for a rank of `rank` (any rank when negative). The view lives as long as
// the value.
template <class T>
OnnxResult<std::span<const T>> tensor_view(const Ort::Value& value, int rank = -1) {
  auto checked = contained(OnnxErrc::Output, [&]() -> OnnxResult<std::span<const T>> {
    if (!value.IsTensor()) return fail(OnnxErrc::Output, "output is not a tensor");
    const auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != Ort::TypeToTensorType<T>::type) {
      return fail(OnnxErrc::Output,
                  fmt::format("output has element type {}", static_cast<int>(info.GetElementType())));
    }
    if (rank >= 0 && info.GetDimensionsCount() != static_cast<size_t>(rank)) {
      return fail(OnnxErrc::Output,
                  fmt::format("output has rank {}, expected {}", info.GetDimensionsCount(), rank));
    }
    return std::span<const T>(value.GetTensorData<T>(), info.GetElementCount());
  });
  if (!checked) return std::unexpected(checked.error());
  return *checked;
}

}  // namespace ardvex::onnx
