// Loading the numpy-computed fixtures of the clustering tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/matrices.hpp"
#include "ardvex/diarization/npy.hpp"

namespace ardvex::diarization::testing {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(ARDVEX_DIARIZATION_FIXTURES) / name;
}

inline NpyArray load_fixture(const std::string& name) {
  auto array = read_npy(fixture_path(name));
  if (!array) {
    ADD_FAILURE() << array.error().context;
    return {};
  }
  return *array;
}

inline FloatRows fixture_rows(const std::string& name) {
  const auto array = load_fixture(name);
  const auto rows = array.shape.empty() ? 0 : array.shape[0];
  const auto cols = array.shape.size() < 2 ? 1 : array.shape[1];
  FloatRows out(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  for (std::size_t i = 0; i < array.values.size(); ++i) out.data()[i] = static_cast<float>(array.values[i]);
  return out;
}

inline FloatArray3 fixture_array3(const std::string& name) {
  const auto array = load_fixture(name);
  if (array.shape.size() != 3) {
    ADD_FAILURE() << name << " is not three-dimensional";
    return {};
  }
  FloatArray3 out(array.shape[0], array.shape[1], array.shape[2]);
  for (std::size_t i = 0; i < array.values.size(); ++i) out.data[i] = static_cast<float>(array.values[i]);
  return out;
}

}  // namespace ardvex::diarization::testing
