// Which local speaker of which chunk is which global speaker: the training
// set of clean, embedded local speakers, AHC pre-clustering, VBx refinement
// in PLDA space, the kept speakers' centroids and an exhaustive one-to-one
// assignment per chunk.
#pragma once

#include <cstddef>
#include <vector>

#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/matrices.hpp"
#include "ardvex/diarization/pipeline_config.hpp"
#include "ardvex/diarization/plda.hpp"

namespace ardvex::diarization {

// AHC keeps the whole condensed distance list and VBx a rows x speakers
// matrix, both quadratic in the rows. Above this many training rows the two
// see an even spread of this many rows across the recording (row
// floor(i * n / cap) for i = 0..cap-1); every chunk is still assigned against
// the centroids learnt from them.
inline constexpr std::size_t kMaxClusteringRows = 4000;

struct TrainingSet {
  FloatRows rows;                     // training rows x embedding dims
  std::vector<std::size_t> chunks;    // chunk index of each row
  std::vector<std::size_t> speakers;  // local speaker of each row
};

// Local speakers active alone in at least a fifth of their chunk's frames
// and with a finite embedding, in chunk then speaker order.
TrainingSet select_training_embeddings(const FloatArray3& segmentations, const FloatArray3& embeddings);

// The rows AHC and VBx learn from: all of them up to kMaxClusteringRows,
// else the even spread described there.
std::vector<std::size_t> clustering_row_sample(std::size_t rows, std::size_t cap = kMaxClusteringRows);

// VBx speakers whose prior passes `threshold` (compared in single
// precision), in index order; when none does, the one with the largest prior
// (the last of equal maxima).
std::vector<Eigen::Index> select_kept_speakers(const Eigen::VectorXf& priors, double threshold);

// AHC, VBx and the prior cut on at least two training rows: the centroids
// (kept speakers x dims) against which chunks are assigned.
FloatRows speaker_centroids(const FloatRows& training, const PldaModel& plda, const PipelineConfig& config);

// Assigns each active local speaker of each chunk to at most one centroid,
// never two local speakers of a chunk to the same one; others are -2.
HardClusters assign_chunks(const FloatArray3& segmentations, const FloatArray3& embeddings,
                           const FloatRows& centroids);

// Hard clusters (chunks x local speakers) for the whole recording.
HardClusters cluster_chunks(const TrainingSet& training, const FloatArray3& segmentations,
                            const FloatArray3& embeddings, const PldaModel& plda,
                            const PipelineConfig& config);

}  // namespace ardvex::diarization
