#include "ardvex/kb/quantized_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>
#include <unordered_set>

namespace ardvex::kb {

namespace {

// Reconstruction levels of the mean-squared-error optimal quantiser of a unit
// Gaussian with 4, 8 and 16 levels, ascending; codes index into them.
constexpr std::array<float, 4> kLevels2 = {-1.5104f, -0.4528f, 0.4528f, 1.5104f};
constexpr std::array<float, 8> kLevels3 = {-2.1520f, -1.3440f, -0.7560f, -0.2451f,
                                           0.2451f,  0.7560f,  1.3440f,  2.1520f};
constexpr std::array<float, 16> kLevels4 = {-2.7326f, -2.0690f, -1.6181f, -1.2562f, -0.9424f, -0.6568f,
                                            -0.3881f, -0.1284f, 0.1284f,  0.3881f,  0.6568f,  0.9424f,
                                            1.2562f,  1.6181f,  2.0690f,  2.7326f};

// A batch this large gives a usable per-coordinate mean and spread.
constexpr std::size_t kMinCalibrationVectors = 32;

std::span<const float> levels_for(uint8_t bit_width) {
  switch (bit_width) {
    case 2:
      return kLevels2;
    case 3:
      return kLevels3;
    default:
      return kLevels4;
  }
}

uint32_t nearest_level(std::span<const float> levels, float v) {
  // Decision thresholds are the midpoints between neighbouring levels.
  uint32_t code = 0;
  while (code + 1 < levels.size() && v > 0.5f * (levels[code] + levels[code + 1])) ++code;
  return code;
}

// Codes are a little-endian bit stream: coordinate i takes bits i*b .. i*b+b-1.
void put_code(uint8_t* code, std::size_t i, uint8_t b, uint32_t value) {
  const std::size_t bit = i * b;
  for (uint8_t k = 0; k < b; ++k) {
    if ((value >> k) & 1u) code[(bit + k) >> 3] |= static_cast<uint8_t>(1u << ((bit + k) & 7));
  }
}

uint32_t get_code(const uint8_t* code, std::size_t i, uint8_t b) {
  uint32_t value = 0;
  const std::size_t bit = i * b;
  for (uint8_t k = 0; k < b; ++k)
    value |= static_cast<uint32_t>((code[(bit + k) >> 3] >> ((bit + k) & 7)) & 1u) << k;
  return value;
}

std::string float_debug(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{}", v);
}

}  // namespace

std::expected<QuantizedIndex, std::string> QuantizedIndex::create(uint32_t dim, uint8_t bit_width) {
  if (bit_width < 2 || bit_width > 4)
    return std::unexpected(fmt::format("BitWidthOutOfRange({})", bit_width));
  if (dim == 0 || dim % 8 != 0) return std::unexpected(fmt::format("DimNotPositiveMultipleOf8({})", dim));
  if (dim > kMaxIndexDim)
    return std::unexpected(fmt::format("DimTooLarge {{ dim: {}, max: {} }}", dim, kMaxIndexDim));
  QuantizedIndex index;
  index.parts_.bit_width = bit_width;
  index.parts_.dim = dim;
  return index;
}

std::expected<QuantizedIndex, std::string> QuantizedIndex::from_parts(QuantizedParts parts) {
  QuantizedIndex index;
  index.position_.reserve(parts.ids.size());
  for (std::size_t pos = 0; pos < parts.ids.size(); ++pos) {
    if (!index.position_.emplace(parts.ids[pos], static_cast<uint32_t>(pos)).second) {
      return std::unexpected(std::string("duplicate ids in .tvim file"));
    }
  }
  index.parts_ = std::move(parts);
  return index;
}

void QuantizedIndex::calibrate(std::span<const float> vectors, std::size_t n) {
  const std::size_t d = parts_.dim;
  parts_.shift.assign(d, 0.0f);
  parts_.scale.assign(d, 1.0f);
  if (n < kMinCalibrationVectors) return;
  std::vector<double> mean(d, 0.0);
  std::vector<double> var(d, 0.0);
  for (std::size_t v = 0; v < n; ++v) {
    for (std::size_t i = 0; i < d; ++i) mean[i] += vectors[v * d + i];
  }
  for (auto& m : mean) m /= static_cast<double>(n);
  for (std::size_t v = 0; v < n; ++v) {
    for (std::size_t i = 0; i < d; ++i) {
      const double diff = vectors[v * d + i] - mean[i];
      var[i] += diff * diff;
    }
  }
  double mean_std = 0.0;
  for (auto& s : var) {
    s = std::sqrt(s / static_cast<double>(n));
    mean_std += s;
  }
  mean_std /= static_cast<double>(d);
  if (!(mean_std > 0.0)) return;
  // A coordinate that hardly varies in the batch must not blow up later ones.
  const double floor = 0.05 * mean_std;
  for (std::size_t i = 0; i < d; ++i) {
    parts_.shift[i] = static_cast<float>(mean[i]);
    parts_.scale[i] = static_cast<float>(std::max(var[i], floor));
  }
}

void QuantizedIndex::encode(std::span<const float> x, uint8_t* code, float* scalar) const {
  const std::size_t d = parts_.dim;
  const bool calibrated = !parts_.shift.empty();
  std::vector<float> z(d);
  double sum_sq = 0.0;
  for (std::size_t i = 0; i < d; ++i) {
    z[i] = calibrated ? (x[i] - parts_.shift[i]) / parts_.scale[i] : x[i];
    sum_sq += static_cast<double>(z[i]) * z[i];
  }
  std::fill(code, code + code_bytes(), uint8_t{0});
  const double rms = std::sqrt(sum_sq / static_cast<double>(d));
  if (!(rms > 0.0)) {
    *scalar = 0.0f;
    return;
  }
  const auto levels = levels_for(parts_.bit_width);
  const float inv = static_cast<float>(1.0 / rms);
  double dot = 0.0;
  double norm = 0.0;
  for (std::size_t i = 0; i < d; ++i) {
    const uint32_t c = nearest_level(levels, z[i] * inv);
    put_code(code, i, parts_.bit_width, c);
    dot += static_cast<double>(z[i]) * levels[c];
    norm += static_cast<double>(levels[c]) * levels[c];
  }
  *scalar = static_cast<float>(dot / norm);
}

std::expected<void, std::string> QuantizedIndex::add_with_ids(std::span<const float> vectors,
                                                              std::span<const uint64_t> ids) {
  if (parts_.dim == 0) {
    if (ids.empty()) return {};
    const std::size_t d = vectors.size() / ids.size();
    if (d % 8 != 0 || d == 0) return std::unexpected(fmt::format("DimNotMultipleOf8({})", d));
    if (d > kMaxIndexDim)
      return std::unexpected(fmt::format("DimTooLarge {{ dim: {}, max: {} }}", d, kMaxIndexDim));
    parts_.dim = static_cast<uint32_t>(d);
  }
  const std::size_t d = parts_.dim;
  if (vectors.size() % d != 0) {
    return std::unexpected(
        fmt::format("VectorBufferNotMultipleOfDim {{ vectors_len: {}, dim: {} }}", vectors.size(), d));
  }
  const std::size_t n = vectors.size() / d;
  if (n != ids.size()) {
    return std::unexpected(fmt::format("IdsCountMismatch {{ expected: {}, got: {} }}", n, ids.size()));
  }
  std::unordered_set<uint64_t> batch;
  for (uint64_t id : ids) {
    if (position_.contains(id) || !batch.insert(id).second) {
      return std::unexpected(fmt::format("IdAlreadyPresent({})", id));
    }
  }
  for (std::size_t v = 0; v < n; ++v) {
    for (std::size_t i = 0; i < d; ++i) {
      const float value = vectors[v * d + i];
      if (!std::isfinite(value)) {
        return std::unexpected(
            fmt::format("InvalidInputValue {{ vector_index: {}, coord_index: {}, value: {} }}", v, i,
                        float_debug(value)));
      }
    }
  }
  if (n == 0) return {};
  if (parts_.shift.empty() && parts_.ids.empty()) calibrate(vectors, n);

  const std::size_t bytes = code_bytes();
  const std::size_t first = parts_.ids.size();
  parts_.codes.resize((first + n) * bytes);
  parts_.scalars.resize(first + n);
  for (std::size_t v = 0; v < n; ++v) {
    encode(vectors.subspan(v * d, d), parts_.codes.data() + (first + v) * bytes, &parts_.scalars[first + v]);
    parts_.ids.push_back(ids[v]);
    position_.emplace(ids[v], static_cast<uint32_t>(first + v));
  }
  parts_.n_vectors = static_cast<uint32_t>(parts_.ids.size());
  return {};
}

bool QuantizedIndex::remove(uint64_t id) {
  const auto it = position_.find(id);
  if (it == position_.end()) return false;
  const std::size_t pos = it->second;
  const std::size_t last = parts_.ids.size() - 1;
  const std::size_t bytes = code_bytes();
  position_.erase(it);
  if (pos != last) {
    std::copy_n(parts_.codes.begin() + static_cast<std::ptrdiff_t>(last * bytes), bytes,
                parts_.codes.begin() + static_cast<std::ptrdiff_t>(pos * bytes));
    parts_.scalars[pos] = parts_.scalars[last];
    parts_.ids[pos] = parts_.ids[last];
    position_[parts_.ids[pos]] = static_cast<uint32_t>(pos);
  }
  parts_.codes.resize(last * bytes);
  parts_.scalars.resize(last);
  parts_.ids.resize(last);
  parts_.n_vectors = static_cast<uint32_t>(last);
  return true;
}

std::vector<std::pair<uint64_t, float>> QuantizedIndex::search(std::span<const float> query,
                                                               std::size_t k) const {
  const std::size_t n = parts_.ids.size();
  const std::size_t d = parts_.dim;
  if (k == 0 || n == 0) return {};
  const bool calibrated = !parts_.shift.empty();
  const auto levels = levels_for(parts_.bit_width);
  const uint8_t b = parts_.bit_width;

  // The query against each coordinate's levels, and the part of the score
  // that is the same for every vector (the query against the shift).
  double base = 0.0;
  std::vector<float> per_level(d * levels.size());
  for (std::size_t i = 0; i < d; ++i) {
    const float qs = calibrated ? query[i] * parts_.scale[i] : query[i];
    if (calibrated) base += static_cast<double>(query[i]) * parts_.shift[i];
    for (std::size_t l = 0; l < levels.size(); ++l) per_level[i * levels.size() + l] = qs * levels[l];
  }

  const std::size_t bytes = code_bytes();
  // 2 and 4 bits: one table of 256 partial sums per code byte, so a vector
  // costs one lookup per byte. 3 bits cross byte borders: per coordinate.
  const bool byte_tables = (b == 2 || b == 4);
  std::vector<float> lut;
  if (byte_tables) {
    const std::size_t per_byte = 8 / b;
    const uint32_t mask = (1u << b) - 1;
    lut.resize(bytes * 256);
    for (std::size_t j = 0; j < bytes; ++j) {
      for (uint32_t byte = 0; byte < 256; ++byte) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < per_byte; ++c) {
          const std::size_t coord = j * per_byte + c;
          sum += per_level[coord * levels.size() + ((byte >> (c * b)) & mask)];
        }
        lut[j * 256 + byte] = sum;
      }
    }
  }

  using Entry = std::pair<float, uint64_t>;  // (score, id)
  // Higher score first, on a tie the smaller id; the heap keeps the worst
  // kept entry on top.
  auto better = [](const Entry& a, const Entry& x) {
    return a.first > x.first || (a.first == x.first && a.second < x.second);
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(better)> best(better);
  for (std::size_t pos = 0; pos < n; ++pos) {
    const uint8_t* code = parts_.codes.data() + pos * bytes;
    float acc[4] = {0, 0, 0, 0};
    if (byte_tables) {
      const float* table = lut.data();
      std::size_t j = 0;
      for (; j + 4 <= bytes; j += 4, table += 1024) {
        acc[0] += table[code[j]];
        acc[1] += table[256 + code[j + 1]];
        acc[2] += table[512 + code[j + 2]];
        acc[3] += table[768 + code[j + 3]];
      }
      for (; j < bytes; ++j, table += 256) acc[0] += table[code[j]];
    } else {
      for (std::size_t i = 0; i < d; ++i) acc[i & 3] += per_level[i * levels.size() + get_code(code, i, b)];
    }
    const float dot = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    const float score = static_cast<float>(base + static_cast<double>(parts_.scalars[pos]) * dot);
    const Entry e{score, parts_.ids[pos]};
    if (best.size() < k) {
      best.push(e);
    } else if (better(e, best.top())) {
      best.pop();
      best.push(e);
    }
  }
  std::vector<std::pair<uint64_t, float>> out(best.size());
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = {best.top().second, best.top().first};
    best.pop();
  }
  return out;
}

}  // namespace ardvex::kb
