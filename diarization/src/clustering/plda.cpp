#include "ardvex/diarization/plda.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string>

#include "ardvex/diarization/npy.hpp"
#include "clustering/linalg.hpp"

namespace ardvex::diarization {
namespace {

Result<NpyArray, PldaErrc> read_file(const std::filesystem::path& dir, const char* name, std::size_t rank) {
  auto array = read_npy(dir / name);
  if (!array) return fail(PldaErrc::File, array.error().context);
  if (array->shape.size() != rank) {
    return fail(PldaErrc::File, fmt::format("{}: expected a {} but the file holds {} dimensions", name,
                                            rank == 1 ? "vector" : "matrix", array->shape.size()));
  }
  return std::move(*array);
}

Eigen::VectorXd to_vector(const NpyArray& array) {
  return Eigen::Map<const Eigen::VectorXd>(array.values.data(),
                                           static_cast<Eigen::Index>(array.values.size()));
}

DoubleRows to_matrix(const NpyArray& array) {
  return Eigen::Map<const DoubleRows>(array.values.data(), static_cast<Eigen::Index>(array.shape[0]),
                                      static_cast<Eigen::Index>(array.shape[1]));
}

void normalize_in_place(Eigen::VectorXd& v) {
  const double squared = v.squaredNorm();
  if (squared > 0.0) v /= std::sqrt(squared);
}

}  // namespace

Result<PldaModel, PldaErrc> load_plda(const std::filesystem::path& dir) {
  auto mean1 = read_file(dir, "plda_mean1.npy", 1);
  if (!mean1) return std::unexpected(mean1.error());
  auto mean2 = read_file(dir, "plda_mean2.npy", 1);
  if (!mean2) return std::unexpected(mean2.error());
  auto lda = read_file(dir, "plda_lda.npy", 2);
  if (!lda) return std::unexpected(lda.error());
  auto mu = read_file(dir, "plda_mu.npy", 1);
  if (!mu) return std::unexpected(mu.error());
  auto tr = read_file(dir, "plda_tr.npy", 2);
  if (!tr) return std::unexpected(tr.error());
  auto psi = read_file(dir, "plda_psi.npy", 1);
  if (!psi) return std::unexpected(psi.error());

  // The shapes must agree with each other before any product is formed.
  const auto r = lda->shape[0];
  const auto c = lda->shape[1];
  const auto m = tr->shape[0];
  if (r != kPldaEmbeddingDimension) {
    return fail(PldaErrc::File,
                fmt::format("plda_lda.npy has {} rows but speaker embeddings have {} dimensions", r,
                            kPldaEmbeddingDimension));
  }
  if (mean1->shape[0] != r) {
    return fail(PldaErrc::File, fmt::format("plda_mean1.npy has {} entries but plda_lda.npy has {} rows",
                                            mean1->shape[0], r));
  }
  if (mean2->shape[0] != c || mu->shape[0] != c) {
    return fail(PldaErrc::File,
                fmt::format("plda_mean2.npy ({}) and plda_mu.npy ({}) must match the {} columns of "
                            "plda_lda.npy",
                            mean2->shape[0], mu->shape[0], c));
  }
  if (tr->shape[1] != m || psi->shape[0] != m) {
    return fail(PldaErrc::File,
                fmt::format("plda_tr.npy ({}x{}) must be square and plda_psi.npy ({}) as long as it", m,
                            tr->shape[1], psi->shape[0]));
  }
  if (m != c) {
    return fail(PldaErrc::File,
                fmt::format("plda_tr.npy is {}x{} but plda_lda.npy projects to {} dimensions", m, m, c));
  }

  PldaModel model;
  model.mean1 = to_vector(*mean1);
  model.mean2 = to_vector(*mean2);
  model.lda = to_matrix(*lda);
  model.mu = to_vector(*mu);
  const DoubleRows stored_tr = to_matrix(*tr);
  const Eigen::VectorXd stored_psi = to_vector(*psi);

  auto w = linalg::inverse(stored_tr.transpose() * stored_tr);
  if (!w) return fail(PldaErrc::LinearAlgebra, w.error());
  DoubleRows scaled = stored_tr.transpose();
  for (Eigen::Index j = 0; j < stored_psi.size(); ++j) {
    if (stored_psi[j] == 0.0) return fail(PldaErrc::ZeroPsi, kPldaZeroPsi);
    scaled.col(j) /= stored_psi[j];
  }
  auto b = linalg::inverse(scaled * stored_tr);
  if (!b) return fail(PldaErrc::LinearAlgebra, b.error());
  auto eigen = linalg::symmetric_definite_eigen(*b, *w);
  if (!eigen) return fail(PldaErrc::LinearAlgebra, eigen.error());

  const auto count = eigen->values.size();
  const auto keep = static_cast<Eigen::Index>(c);
  model.psi.resize(keep);
  model.tr.resize(keep, eigen->vectors.rows());
  for (Eigen::Index i = 0; i < keep; ++i) {
    model.psi[i] = eigen->values[count - 1 - i];
    model.tr.row(i) = eigen->vectors.col(count - 1 - i).transpose();
  }
  return model;
}

FloatRows plda_features(const PldaModel& model, const FloatRows& training, std::size_t lda_dimension) {
  const auto out_dims = std::min<Eigen::Index>(model.tr.rows(), static_cast<Eigen::Index>(lda_dimension));
  const double sqrt_r = std::sqrt(static_cast<double>(model.lda.rows()));
  const double sqrt_c = std::sqrt(static_cast<double>(model.lda.cols()));
  const auto projection = model.tr.topRows(out_dims);
  FloatRows features(training.rows(), out_dims);
  for (Eigen::Index t = 0; t < training.rows(); ++t) {
    Eigen::VectorXd x = training.row(t).transpose().cast<double>() - model.mean1;
    normalize_in_place(x);
    x *= sqrt_r;
    Eigen::VectorXd y = model.lda.transpose() * x - model.mean2;
    normalize_in_place(y);
    y *= sqrt_c;
    y -= model.mu;
    features.row(t) = (projection * y).cast<float>().transpose();
  }
  return features;
}

Eigen::VectorXf plda_phi(const PldaModel& model, std::size_t lda_dimension) {
  const auto dims = std::min<Eigen::Index>(model.psi.size(), static_cast<Eigen::Index>(lda_dimension));
  return model.psi.head(dims).cast<float>();
}

}  // namespace ardvex::diarization
