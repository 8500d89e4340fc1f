// The PLDA model of speaker embeddings, loaded once per pipeline from six
// `.npy` files and diagonalised at load, and the transform of embeddings into
// PLDA features for VBx. After loading, `tr` rows and `psi` run from the
// largest between-class variance down.
#pragma once

#include <Eigen/Core>
#include <filesystem>

#include "ardvex/common/result.hpp"
#include "ardvex/diarization/matrices.hpp"

namespace ardvex::diarization {

enum class PldaErrc { File, ZeroPsi, LinearAlgebra };

inline constexpr const char* kPldaZeroPsi = "plda psi contained zeros";
inline constexpr std::size_t kPldaLdaDimension = 128;
// The speaker embeddings' width, which the LDA projection must take.
inline constexpr std::size_t kPldaEmbeddingDimension = 256;

struct PldaModel {
  Eigen::VectorXd mean1;  // R
  Eigen::VectorXd mean2;  // C
  DoubleRows lda;         // R x C
  Eigen::VectorXd mu;     // C
  DoubleRows tr;          // diagonalised transform, rows by descending variance
  Eigen::VectorXd psi;    // diagonalised variances, descending
};

// Reads plda_mean1, plda_mean2, plda_lda, plda_mu, plda_tr and plda_psi
// (".npy") from `dir` in that order and diagonalises tr and psi.
Result<PldaModel, PldaErrc> load_plda(const std::filesystem::path& dir);

// Features of the training rows (rows x min(rows of tr, lda_dimension)),
// computed in double precision and rounded to single.
FloatRows plda_features(const PldaModel& model, const FloatRows& training,
                        std::size_t lda_dimension = kPldaLdaDimension);

// The first `lda_dimension` variances, rounded to single precision.
Eigen::VectorXf plda_phi(const PldaModel& model, std::size_t lda_dimension = kPldaLdaDimension);

}  // namespace ardvex::diarization
