// Global mean and variance normalisation of filter-bank features, with the
// reader of the statistics file (one Kaldi binary matrix of 2 × (dim + 1):
// per-dimension sums and the frame count, then sums of squares). Every
// malformed file is an error text; nothing is read past a size check.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex::onnx::asr {

enum class AsrDataErrc {
  Io,         // the file cannot be read
  Malformed,  // its content breaks the format
};

template <class T>
using AsrDataResult = Result<T, AsrDataErrc>;

struct CmvnStats {
  std::vector<float> means;
  std::vector<float> inverse_std;
  std::size_t dim() const { return means.size(); }
};

AsrDataResult<CmvnStats> read_cmvn(const std::filesystem::path& path);
AsrDataResult<CmvnStats> parse_cmvn(std::string_view bytes);

// In place, frame by frame; `features` must be whole frames of `dim` values.
AsrDataResult<void> apply_cmvn(const CmvnStats& stats, std::span<float> features, std::size_t dim);

}  // namespace ardvex::onnx::asr
