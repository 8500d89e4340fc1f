// The forced aligner's classification head (an "AH01" file) and the checks
// that the three files of an aligner belong together: the head maps the
// backbone's hidden state at a timestamp token to one of 5000 time slots of
// 80 ms.
//
// Invariants: a head that was read has exactly rows × cols finite weights,
// rows = 5000 and cols = the backbone's embedding size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::llamacpp::aligner {

inline constexpr uint64_t kHeadRows = 5000;
inline constexpr int64_t kSlotMs = 80;
inline constexpr int32_t kTimestampToken = 151705;
inline constexpr int32_t kBackboneEmbd = 1024;

struct AlignerHead {
  std::vector<float> weights;  // row-major, rows × cols
  uint64_t rows = 0;
  uint64_t cols = 0;
};

// Why a loaded backbone cannot serve the aligner; nothing when it can.
std::optional<std::string> backbone_refusal(int32_t n_embd, int32_t n_vocab);

// The head from a file's bytes, checked against the backbone's embedding size.
std::expected<AlignerHead, std::string> parse_head(std::string_view bytes, uint64_t embedding_size);
// Reads the whole file first; a read failure is the file system's error.
std::expected<AlignerHead, std::string> read_head_file(const std::filesystem::path& path,
                                                       uint64_t embedding_size);

// The row whose dot product with the vector is largest; the first on ties, 0 without rows.
uint64_t head_classify(const AlignerHead& head, std::span<const float> hidden);

}  // namespace ardvex::llamacpp::aligner
