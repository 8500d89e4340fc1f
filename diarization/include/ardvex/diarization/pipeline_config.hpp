// The parameters of the post-inference stage: clustering (AHC, VBx, the
// speaker prior cut) and reconstruction (selection method, binarization,
// turn merging). A diarization pipeline is built with the defaults below.
#pragma once

#include <cstdint>

namespace ardvex::diarization {

enum class ReconstructMethod { top_k, sticky_top_k };

struct PipelineConfig {
  ReconstructMethod reconstruct_method = ReconstructMethod::sticky_top_k;
  float sticky_margin = 0.1f;
  std::uint64_t min_duration_on = 0;  // frames
  std::uint64_t min_duration_off = 0;
  std::uint64_t pad_onset = 0;
  std::uint64_t pad_offset = 0;
  float onset = 0.5f;
  float offset = 0.5f;
  double vbx_fa = 0.07;
  double vbx_fb = 0.8;
  std::uint64_t vbx_max_iters = 20;
  double vbx_epsilon = 0.0001;
  double vbx_init_smoothing = 7.0;
  double merge_gap = 0.0;  // seconds
  double speaker_prior_threshold = 1e-7;
  float ahc_threshold = 0.6f;
};

}  // namespace ardvex::diarization
