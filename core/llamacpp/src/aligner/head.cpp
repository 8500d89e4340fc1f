#include "aligner/head.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ardvex::llamacpp::aligner {
namespace {

uint32_t read_u32_le(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::optional<std::string> backbone_refusal(int32_t n_embd, int32_t n_vocab) {
  if (n_embd != kBackboneEmbd)
    return fmt::format("backbone n_embd={} != {}（非 aligner backbone）", n_embd, kBackboneEmbd);
  if (n_vocab <= kTimestampToken) {
    return fmt::format("timestamp token {} 越界词表 n_vocab={}（backbone 词表与 aligner 不符？）",
                       kTimestampToken, n_vocab);
  }
  return std::nullopt;
}

std::expected<AlignerHead, std::string> parse_head(std::string_view bytes, uint64_t embedding_size) {
  if (bytes.size() < 12) return std::unexpected(fmt::format("head 文件过短（{} < 12 字节头）", bytes.size()));
  if (bytes.substr(0, 4) != "AH01") return std::unexpected(std::string("head magic 不符（非 AH01）"));
  const uint64_t rows = read_u32_le(bytes, 4);
  const uint64_t cols = read_u32_le(bytes, 8);
  const uint64_t count = rows * cols;  // two 32-bit factors cannot overflow 64 bits
  if (count >= 0x3FFFFFFFFFFFFFFDull)
    return std::unexpected(fmt::format("head 形状 [{},{}] 溢出", rows, cols));
  if (bytes.size() != 12 + count * 4) {
    return std::unexpected(fmt::format("head 字节数 {} != 头声明 12+{}×{}×4", bytes.size(), rows, cols));
  }
  AlignerHead head;
  head.rows = rows;
  head.cols = cols;
  head.weights.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t raw = read_u32_le(bytes, 12 + i * 4);
    float v = 0.0f;
    std::memcpy(&v, &raw, sizeof v);
    if (!std::isfinite(v)) return std::unexpected(std::string("head 权重含非有限值（NaN/Inf）——文件损坏"));
    head.weights[i] = v;
  }
  if (rows != kHeadRows || cols != embedding_size) {
    return std::unexpected(
        fmt::format("head 形状 [{},{}] != [{},{}]", rows, cols, kHeadRows, embedding_size));
  }
  return head;
}

std::expected<AlignerHead, std::string> read_head_file(const std::filesystem::path& path,
                                                       uint64_t embedding_size) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(fmt::format("读取 head 文件失败 {}: {}", path.string(), std::strerror(errno)));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::unexpected(fmt::format("读取 head 文件失败 {}: {}", path.string(), std::strerror(errno)));
  return parse_head(bytes, embedding_size);
}

uint64_t head_classify(const AlignerHead& head, std::span<const float> hidden) {
  const uint64_t n = std::min<uint64_t>(head.cols, hidden.size());
  uint64_t best = 0;
  float best_score = 0.0f;
  for (uint64_t r = 0; r < head.rows; ++r) {
    const float* row = head.weights.data() + r * head.cols;
    float score = 0.0f;
    for (uint64_t i = 0; i < n; ++i) score += row[i] * hidden[i];
    if (r == 0 || score > best_score) {
      best = r;
      best_score = score;
    }
  }
  return best;
}

}  // namespace ardvex::llamacpp::aligner
