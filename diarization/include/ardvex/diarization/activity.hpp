// From segmentation scores to speaker activity, and from activity to one
// embedding per chunk and local speaker. Powerset classes are all speaker
// sets of size 0, then 1, then 2, each size in lexicographic order; a frame's
// activity is the row of its best-scoring class. Embeddings start as NaN; a
// row that stays NaN means "no embedding", which the clustering skips.
#pragma once

#include <span>
#include <vector>

#include "ardvex/diarization/arrays.hpp"
#include "ardvex/diarization/embedding.hpp"
#include "ardvex/diarization/segmentation.hpp"

namespace ardvex::diarization {

inline constexpr std::size_t kLocalSpeakers = 3;
inline constexpr std::size_t kMaxSimultaneous = 2;
// A local speaker needs this much activity in a chunk to be embedded.
inline constexpr float kMinEmbeddingActivity = 10.0f;

// classes x speakers, 1.0 where the speaker belongs to the class.
FloatMatrix build_powerset_mapping(std::size_t speakers, std::size_t max_set_size);
// frames x classes scores -> frames x speakers activity.
FloatMatrix decode_powerset(const FloatMatrix& scores, const FloatMatrix& mapping);
// chunks x frames x speakers; 0 x 0 x 0 without windows.
FloatArray3 stack_segmentations(std::span<const FloatMatrix> window_scores, const FloatMatrix& mapping);

// chunks x speakers x 256, NaN where a speaker gets no embedding.
DiarizationOutcome<FloatArray3> extract_embeddings(EmbeddingModel& model, std::span<const float> audio,
                                                   const ChunkLayout& layout,
                                                   const FloatArray3& segmentations, EmbeddingPath path);

}  // namespace ardvex::diarization
