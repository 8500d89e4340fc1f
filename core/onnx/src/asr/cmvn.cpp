#include "ardvex/onnx/asr/cmvn.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ardvex/common/platform.hpp"

namespace ardvex::onnx::asr {

namespace {

constexpr std::size_t kDataOffset = 15;
constexpr double kVarianceFloor = 1e-20;

std::unexpected<Error<AsrDataErrc>> malformed(std::string text) {
  return fail(AsrDataErrc::Malformed, std::move(text));
}

template <class T>
T read_le(std::string_view bytes, std::size_t offset) {
  static_assert(std::endian::native == std::endian::little);
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

AsrDataResult<int32_t> read_dimension(std::string_view bytes, std::size_t offset) {
  if (bytes.size() < offset + 5 || static_cast<unsigned char>(bytes[offset]) != 4) {
    return malformed(fmt::format("cmvn.ark 维度编码异常 @ {}", offset));
  }
  const auto value = read_le<int32_t>(bytes, offset + 1);
  if (value < 0) return malformed(fmt::format("cmvn.ark 维度为负: {}", value));
  return value;
}

}  // namespace

AsrDataResult<CmvnStats> read_cmvn(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    return fail(AsrDataErrc::Io,
                fmt::format("读 cmvn.ark 失败: {}: {}", path.string(), bytes.error().message()));
  }
  return parse_cmvn(*bytes);
}

AsrDataResult<CmvnStats> parse_cmvn(std::string_view bytes) {
  if (bytes.size() < 5 || bytes[0] != '\0' || bytes[1] != 'B') {
    return malformed("cmvn.ark 非 kaldi 二进制格式（缺 \\0B 标记）");
  }
  if ((bytes[2] != 'F' && bytes[2] != 'D') || bytes[3] != 'M' || bytes[4] != ' ') {
    const unsigned char token[3] = {static_cast<unsigned char>(bytes[2]),
                                    static_cast<unsigned char>(bytes[3]),
                                    static_cast<unsigned char>(bytes[4])};
    return malformed(fmt::format("cmvn.ark 未知矩阵类型 token: [{}]", fmt::join(token, ", ")));
  }
  const bool doubles = bytes[2] == 'D';
  auto rows = read_dimension(bytes, 5);
  if (!rows) return std::unexpected(rows.error());
  auto cols = read_dimension(bytes, 10);
  if (!cols) return std::unexpected(cols.error());

  const uint64_t r = static_cast<uint64_t>(*rows);
  const uint64_t c = static_cast<uint64_t>(*cols);
  const uint64_t width = doubles ? 8 : 4;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (c != 0 && r > kMax / c) return malformed("cmvn.ark 维度溢出");
  const uint64_t count = r * c;
  if (count > kMax / width) return malformed("cmvn.ark 数据大小溢出");
  const uint64_t data_size = count * width;
  if (data_size > kMax - kDataOffset) return malformed("cmvn.ark 数据偏移溢出");
  const uint64_t end = kDataOffset + data_size;
  if (bytes.size() < end) {
    return malformed(fmt::format("cmvn.ark 数据截断：需 {} 字节 @ {}，仅剩 {}", data_size, kDataOffset,
                                 bytes.size() - kDataOffset));
  }
  if (r != 2 || c < 2) return malformed(fmt::format("cmvn.ark 形状异常：{}×{}（期望 2×(dim+1)）", r, c));

  std::vector<double> values(count);
  for (uint64_t i = 0; i < count; ++i) {
    const std::size_t at = kDataOffset + i * width;
    values[i] = doubles ? read_le<double>(bytes, at) : static_cast<double>(read_le<float>(bytes, at));
  }
  const double frames = values[c - 1];
  if (std::isnan(frames) || frames < 1.0) return malformed(fmt::format("cmvn.ark 计数非法：{}", frames));

  const std::size_t dim = c - 1;
  CmvnStats stats;
  stats.means.resize(dim);
  stats.inverse_std.resize(dim);
  for (std::size_t k = 0; k < dim; ++k) {
    const double mean = values[k] / frames;
    double variance = values[c + k] / frames - mean * mean;
    if (std::isnan(variance) || variance < kVarianceFloor) variance = kVarianceFloor;
    stats.means[k] = static_cast<float>(mean);
    stats.inverse_std[k] = static_cast<float>(1.0 / std::sqrt(variance));
  }
  return stats;
}

AsrDataResult<void> apply_cmvn(const CmvnStats& stats, std::span<float> features, std::size_t dim) {
  if (dim != stats.dim()) {
    return malformed(fmt::format("CMVN 维不符：feats dim={} vs cmvn dim={}", dim, stats.dim()));
  }
  if (dim == 0 || features.size() % dim != 0) {
    return malformed(fmt::format("CMVN feats 长度 {} 非帧维 {} 整数倍（残帧）", features.size(), dim));
  }
  for (std::size_t i = 0; i < features.size(); ++i) {
    const std::size_t k = i % dim;
    features[i] = (features[i] - stats.means[k]) * stats.inverse_std[k];
  }
  return {};
}

}  // namespace ardvex::onnx::asr
