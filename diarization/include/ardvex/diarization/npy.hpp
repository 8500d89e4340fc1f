// A strict reader of NumPy `.npy` files holding little-endian 64- or 32-bit
// floats in C order. The header (magic, version, dictionary, shape) is
// checked against the file's size before any element storage is allocated,
// so a damaged or hostile file cannot request more memory than it holds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex::diarization {

enum class NpyErrc { Io, Format, Unsupported };

// Elements widened to double, in C order.
struct NpyArray {
  std::vector<std::size_t> shape;
  std::vector<double> values;
};

Result<NpyArray, NpyErrc> read_npy(const std::filesystem::path& path);

}  // namespace ardvex::diarization
