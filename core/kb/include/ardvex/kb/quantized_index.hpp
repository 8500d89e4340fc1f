// A compressed in-memory vector index: every vector is kept as a code of 2,
// 3 or 4 bits per coordinate plus one float, and searched by an estimate of
// the inner product. Coordinates are first calibrated (minus a per-coordinate
// shift, divided by a per-coordinate scale), then scaled by the vector's own
// RMS and rounded to the nearest level of the optimal quantiser of a unit
// Gaussian; the per-vector float is the least-squares gain that maps the
// levels back onto the calibrated vector, so the reconstruction keeps the
// vector's length. A new index takes its calibration from its first batch
// when that batch is large enough, and the identity otherwise.
// Invariants: codes, scalars and ids hold one entry per position 0..n-1;
// ids are unique; removing an id moves the last vector into its position.
// Errors are texts in the debug form "Name(value)" or "Name { field: v }".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ardvex::kb {

inline constexpr uint32_t kMaxIndexDim = 65'536;

struct QuantizedParts {
  uint8_t bit_width = 2;
  uint32_t dim = 0;
  uint32_t n_vectors = 0;
  std::vector<uint8_t> codes;  // bit_width * dim / 8 bytes per position
  std::vector<float> scalars;  // one per position
  std::vector<float> shift;    // empty or dim values
  std::vector<float> scale;    // empty or dim values
  std::vector<uint64_t> ids;   // one per position
};

class QuantizedIndex {
 public:
  // An empty index of a positive dimension (a multiple of 8). An index read
  // back with dimension 0 takes it from the first vectors added.
  static std::expected<QuantizedIndex, std::string> create(uint32_t dim, uint8_t bit_width);
  // From parts read back from a file; the only refusal is repeated ids
  // (sizes are the reader's business and are checked there).
  static std::expected<QuantizedIndex, std::string> from_parts(QuantizedParts parts);

  // `vectors` is n * dim floats cut by the index's own dimension; nothing is
  // added on any refusal.
  std::expected<void, std::string> add_with_ids(std::span<const float> vectors,
                                                std::span<const uint64_t> ids);
  bool remove(uint64_t id);
  // The k best (id, score), best first; the query has the index's dimension.
  std::vector<std::pair<uint64_t, float>> search(std::span<const float> query, std::size_t k) const;

  std::size_t size() const { return parts_.ids.size(); }
  uint32_t dim() const { return parts_.dim; }
  uint8_t bit_width() const { return parts_.bit_width; }
  const QuantizedParts& parts() const { return parts_; }
  bool contains(uint64_t id) const { return position_.contains(id); }

 private:
  std::size_t code_bytes() const { return std::size_t{parts_.bit_width} * parts_.dim / 8; }
  void calibrate(std::span<const float> vectors, std::size_t n);
  void encode(std::span<const float> x, uint8_t* code, float* scalar) const;

  QuantizedParts parts_;
  std::unordered_map<uint64_t, uint32_t> position_;
};

}  // namespace ardvex::kb
