// Peak memory of clustering and reconstruction for a three-hour recording:
// 10,791 chunks of 589 frames with synthetic speaker activity and 256-wide
// embeddings of six voices, through run_post_inference with a synthetic
// PLDA model. AHC keeps n(n-1)/2 distances and VBx n x S responsibilities,
// so without a cap on the rows they see, the training rows of three hours
// alone would ask for gigabytes.
//
// Run: build/bin/bench_diarization_cluster_memory [hours [spread]]   (Release or RelWithDebInfo)
// e.g. `... 3` for three hours of six voices, `... 3 20` for the scattered worst case.
// Prints the peak resident size before and after the stage, the bound and
// their ratio; exits 1 when the peak passes the bound.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "ardvex/diarization/clustering.hpp"
#include "ardvex/diarization/reconstruct.hpp"

namespace {

using namespace ardvex::diarization;

// Whole-process peak, inputs included.
constexpr double kBoundMiB = 768.0;
constexpr std::size_t kFrames = 589;

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

PldaModel synthetic_plda(std::mt19937& random) {
  std::normal_distribution<double> small(0.0, 0.05);
  PldaModel model;
  model.mean1 = Eigen::VectorXd::NullaryExpr(256, [&] { return small(random); });
  model.mean2 = Eigen::VectorXd::NullaryExpr(128, [&] { return small(random); });
  model.mu = Eigen::VectorXd::NullaryExpr(128, [&] { return small(random); });
  model.lda = DoubleRows::NullaryExpr(256, 128, [&] { return small(random) * 1.25; });
  model.tr = DoubleRows::Identity(128, 128);
  model.psi.resize(128);
  for (Eigen::Index i = 0; i < 128; ++i) model.psi[i] = 30.0 / static_cast<double>(i + 1);
  return model;
}

// Every chunk hears three voices one after another with short overlaps, so
// each local speaker is alone long enough to train on: three training rows
// per chunk, about 32,000 for three hours.
InferenceOutput synthetic_recording(double hours, float spread, std::mt19937& random) {
  const double seconds = hours * 3600.0;
  const auto chunks = static_cast<std::size_t>(seconds - 10.0) + 1;
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, spread);
  std::vector<std::vector<float>> voices(6, std::vector<float>(256));
  for (auto& voice : voices) {
    for (auto& value : voice) value = unit(random);
  }
  const std::size_t spans[3][2] = {{0, 200}, {180, 400}, {380, kFrames}};
  InferenceOutput out;
  out.layout.total_frames = static_cast<std::uint64_t>(std::llround(seconds / kFrameStepSeconds));
  out.segmentations = FloatArray3(chunks, kFrames, 3);
  out.embeddings = FloatArray3(chunks, 3, 256, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t m = 0; m < chunks; ++m) {
    out.layout.chunk_start_frames.push_back(
        static_cast<std::uint64_t>(std::llround(static_cast<double>(m) / kFrameStepSeconds)));
    for (std::size_t s = 0; s < 3; ++s) {
      const auto voice = (m / 40 + 2 * s) % voices.size();
      for (std::size_t j = spans[s][0]; j < spans[s][1]; ++j) out.segmentations.at(m, j, s) = 1.0f;
      for (std::size_t d = 0; d < 256; ++d) out.embeddings.at(m, s, d) = voices[voice][d] + noise(random);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 3.0;
  // A large spread scatters every embedding: AHC then finds as many clusters
  // as rows, the worst case for VBx's rows x speakers matrices.
  const auto spread = static_cast<float>(argc > 2 ? std::atof(argv[2]) : 0.3);
  std::mt19937 random(11);
  const auto plda = synthetic_plda(random);
  auto recording = synthetic_recording(hours, spread, random);
  const auto training_rows =
      select_training_embeddings(recording.segmentations, recording.embeddings).rows.rows();
  const double before = peak_mib();
  const auto started = std::chrono::steady_clock::now();
  const auto result = run_post_inference(std::move(recording), PipelineConfig{}, plda);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double after = peak_mib();
  const double uncapped_mib = static_cast<double>(training_rows) * static_cast<double>(training_rows - 1) /
                              2.0 * 4.0 / (1024.0 * 1024.0);

  fmt::print("{:<44} {:>12}\n", "hours of audio", hours);
  fmt::print("{:<44} {:>12}\n", "chunks", result.hard_clusters.rows());
  fmt::print("{:<44} {:>12}\n", "training rows", training_rows);
  fmt::print("{:<44} {:>12}\n", "rows AHC and VBx see",
             std::min<std::size_t>(training_rows, kMaxClusteringRows));
  fmt::print("{:<44} {:>12.1f}\n", "uncapped AHC distance list (MiB)", uncapped_mib);
  fmt::print("{:<44} {:>12}\n", "speakers found", result.activations.cols());
  fmt::print("{:<44} {:>12}\n", "turns", result.turns.size());
  fmt::print("{:<44} {:>12.1f}\n", "post-inference time (s)", seconds);
  fmt::print("{:<44} {:>12.1f}\n", "peak RSS with inputs, before (MiB)", before);
  fmt::print("{:<44} {:>12.1f}\n", "peak RSS after clustering (MiB)", after);
  fmt::print("{:<44} {:>12.1f}\n", "bound (MiB)", kBoundMiB);
  fmt::print("{:<44} {:>12.2f}\n", "ratio peak / bound", after / kBoundMiB);
  return after <= kBoundMiB ? 0 : 1;
}
