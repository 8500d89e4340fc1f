#include <cmath>

#include "ardvex/diarization/clustering.hpp"

namespace ardvex::diarization {

TrainingSet select_training_embeddings(const FloatArray3& segmentations, const FloatArray3& embeddings) {
  const auto chunks = std::min(segmentations.dim0, embeddings.dim0);
  const auto frames = segmentations.dim1;
  const auto speakers = std::min(segmentations.dim2, embeddings.dim1);
  const auto dims = embeddings.dim2;
  const float needed = 0.2f * static_cast<float>(frames);

  std::vector<std::pair<std::size_t, std::size_t>> picked;
  std::vector<float> clean(segmentations.dim2);
  for (std::size_t c = 0; c < chunks; ++c) {
    std::fill(clean.begin(), clean.end(), 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
      const float* frame = segmentations.row(c, f).data();
      float sum = 0.0f;
      for (std::size_t s = 0; s < segmentations.dim2; ++s) sum += frame[s];
      // A clean frame has exactly one local speaker active.
      if (std::fabs(sum - 1.0f) >= 1e-6f) continue;
      for (std::size_t s = 0; s < segmentations.dim2; ++s) clean[s] += frame[s];
    }
    for (std::size_t s = 0; s < speakers; ++s) {
      if (!(clean[s] >= needed)) continue;
      const float* embedding = embeddings.row(c, s).data();
      bool finite = true;
      for (std::size_t k = 0; k < dims && finite; ++k) finite = std::isfinite(embedding[k]);
      if (finite) picked.emplace_back(c, s);
    }
  }

  TrainingSet set;
  set.rows.resize(static_cast<Eigen::Index>(picked.size()), static_cast<Eigen::Index>(dims));
  for (std::size_t i = 0; i < picked.size(); ++i) {
    const auto [c, s] = picked[i];
    set.rows.row(static_cast<Eigen::Index>(i)) =
        Eigen::Map<const Eigen::RowVectorXf>(embeddings.row(c, s).data(), static_cast<Eigen::Index>(dims));
    set.chunks.push_back(c);
    set.speakers.push_back(s);
  }
  return set;
}

std::vector<std::size_t> clustering_row_sample(std::size_t rows, std::size_t cap) {
  std::vector<std::size_t> sample;
  if (rows <= cap || cap == 0) {
    sample.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) sample[i] = i;
    return sample;
  }
  sample.reserve(cap);
  // floor(i * rows / cap) without forming the product, which could overflow.
  const std::size_t whole = rows / cap;
  const std::size_t part = rows % cap;
  for (std::size_t i = 0; i < cap; ++i) sample.push_back(i * whole + i * part / cap);
  return sample;
}

}  // namespace ardvex::diarization
