// Dense row-major single-precision arrays shared by the diarization stages.
// The sizes always match the data: data.size() is the product of the sizes.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ardvex::diarization {

struct FloatMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> data;

  FloatMatrix() = default;
  FloatMatrix(std::size_t r, std::size_t c, float fill = 0.0f) : rows(r), cols(c), data(r * c, fill) {}

  float& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  float at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
  std::span<float> row(std::size_t r) { return {data.data() + r * cols, cols}; }
  std::span<const float> row(std::size_t r) const { return {data.data() + r * cols, cols}; }
};

// chunks x frames x speakers for activity; chunks x speakers x dimensions
// for embeddings.
struct FloatArray3 {
  std::size_t dim0 = 0;
  std::size_t dim1 = 0;
  std::size_t dim2 = 0;
  std::vector<float> data;

  FloatArray3() = default;
  FloatArray3(std::size_t d0, std::size_t d1, std::size_t d2, float fill = 0.0f)
      : dim0(d0), dim1(d1), dim2(d2), data(d0 * d1 * d2, fill) {}

  float& at(std::size_t i, std::size_t j, std::size_t k) { return data[(i * dim1 + j) * dim2 + k]; }
  float at(std::size_t i, std::size_t j, std::size_t k) const { return data[(i * dim1 + j) * dim2 + k]; }
  // The innermost row at (i, j).
  std::span<float> row(std::size_t i, std::size_t j) { return {data.data() + (i * dim1 + j) * dim2, dim2}; }
  std::span<const float> row(std::size_t i, std::size_t j) const {
    return {data.data() + (i * dim1 + j) * dim2, dim2};
  }
};

}  // namespace ardvex::diarization
