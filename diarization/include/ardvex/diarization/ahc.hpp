// Agglomerative clustering of embeddings with centroid linkage on their unit
// vectors, cut into flat labels at a distance threshold. Single precision.
#pragma once

#include <cstdint>
#include <vector>

#include "ardvex/diarization/matrices.hpp"

namespace ardvex::diarization {

// The i-th merge of n leaves creates node n + i; `low` < `high` name its
// children; `height` is the distance between the two clusters' centroids.
struct AhcMerge {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  float height = 0.0f;
  std::uint32_t size = 0;
};

// Merges in the order the generic algorithm makes them (not re-sorted: with
// centroid linkage a later merge may be lower than an earlier one). Rows are
// scaled to unit length first; zero rows stay zero.
std::vector<AhcMerge> ahc_dendrogram(const FloatRows& rows);

// Labels 0.. handed out by a depth-first walk from the last merge: a merge at
// or below `threshold` labels all its leaves at once, one above it is walked
// lower-numbered child first.
std::vector<std::int32_t> ahc_flat_labels(const std::vector<AhcMerge>& merges, std::size_t leaves,
                                          float threshold);

std::vector<std::int32_t> ahc_labels(const FloatRows& rows, float threshold);

}  // namespace ardvex::diarization
