#include "ardvex/kb/vector_index.hpp"

#include <fmt/format.h>

#include <cmath>

namespace ardvex::kb {
namespace fs = std::filesystem;

fs::path kb_sidecar_path(const fs::path& kb_folder, int64_t kb_id) {
  return kb_folder / fmt::format("kb-{}.tvim", kb_id);
}

std::size_t vector_index_len(const KbVectorIndex& holder) {
  return holder.index ? holder.index->size() : 0;
}

KbResult<void> add_vectors(KbVectorIndex& holder, const std::vector<std::vector<float>>& embeddings,
                           const std::vector<int64_t>& ids) {
  if (embeddings.empty()) return {};
  const std::size_t d = embeddings.front().size();
  if (d == 0 || d % 8 != 0)
    return std::unexpected(kb_index_error(fmt::format("嵌入维度 {} 必须是 8 的正倍数", d)));
  std::vector<float> flat;
  flat.reserve(embeddings.size() * d);
  for (const auto& e : embeddings) {
    if (e.size() != d)
      return std::unexpected(kb_index_error(fmt::format("嵌入维度不一致: {} vs {}", e.size(), d)));
    for (float v : e) {
      if (!std::isfinite(v)) return std::unexpected(kb_index_error("嵌入含非有限值(NaN/Inf)"));
    }
    flat.insert(flat.end(), e.begin(), e.end());
  }
  if (!holder.index) {
    // The dimension is bounded before it is narrowed to the index's type.
    std::expected<QuantizedIndex, std::string> created =
        d > kMaxIndexDim ? std::unexpected(fmt::format("DimTooLarge {{ dim: {}, max: {} }}", d, kMaxIndexDim))
                         : QuantizedIndex::create(static_cast<uint32_t>(d), kNewIndexBitWidth);
    if (!created) return std::unexpected(kb_index_error(fmt::format("建索引失败: {}", created.error())));
    holder.index = std::move(*created);
  }
  std::vector<uint64_t> raw_ids(ids.begin(), ids.end());
  if (auto r = holder.index->add_with_ids(flat, raw_ids); !r) {
    return std::unexpected(kb_index_error(fmt::format("add_with_ids: {}", r.error())));
  }
  return {};
}

bool remove_vector(KbVectorIndex& holder, int64_t id) {
  return holder.index && holder.index->remove(static_cast<uint64_t>(id));
}

KbResult<std::vector<std::pair<int64_t, float>>> search_vector_index(const KbVectorIndex& holder,
                                                                     std::span<const float> query,
                                                                     std::size_t k) {
  std::vector<std::pair<int64_t, float>> out;
  if (!holder.index || k == 0) return out;
  const QuantizedIndex& index = *holder.index;
  if (index.dim() == 0) return std::unexpected(kb_index_error("索引尚未确定维度"));
  if (query.size() != index.dim()) {
    return std::unexpected(
        kb_index_error(fmt::format("查询维度 {} 与索引 {} 不符", query.size(), index.dim())));
  }
  for (float v : query) {
    if (!std::isfinite(v)) return std::unexpected(kb_index_error("查询向量含非有限值(NaN/Inf)"));
  }
  for (const auto& [id, score] : index.search(query, k)) out.emplace_back(static_cast<int64_t>(id), score);
  return out;
}

KbResult<void> reset_vector_index(KbVectorIndex& holder) {
  holder.index.reset();
  std::error_code ec;
  fs::remove(holder.path, ec);
  if (ec) return std::unexpected(kb_io_error(holder.path, ec));
  return {};
}

fs::path vector_index_temp_path(const fs::path& sidecar, unsigned pid) {
  fs::path temp = sidecar;
  temp.replace_extension(fmt::format("tvim.{}.tmp", pid));
  return temp;
}

}  // namespace ardvex::kb
