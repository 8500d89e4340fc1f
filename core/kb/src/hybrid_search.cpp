#include "ardvex/kb/hybrid_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "ardvex/common/utf8.hpp"
#include "hit_order.hpp"

namespace ardvex::kb {

namespace {

struct Ranked {
  std::size_t rank;
  float score;
};

double rank_term(std::size_t rank) {
  return 1.0 / (static_cast<double>(rank) + kFusionRankConstant);
}

}  // namespace

void detail::order_hits(std::vector<KbHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const KbHit& a, const KbHit& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    const bool a_both = a.matched_vector && a.matched_keyword;
    const bool b_both = b.matched_vector && b.matched_keyword;
    if (a_both != b_both) return a_both;
    return a.slot_id < b.slot_id;
  });
}

std::size_t hybrid_candidate_pool(std::size_t k) {
  return std::max(10 * k, 2 * k + 60);
}

std::optional<std::string> build_fts_phrase_query(std::string_view query) {
  const std::string_view trimmed = trim_unicode_ws(query);
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < trimmed.size() && chars < kMinKeywordChars; ++chars) {
    pos += decode_utf8_lossy(trimmed, pos).length;
  }
  if (chars < kMinKeywordChars) return std::nullopt;
  std::string phrase = "\"";
  for (char c : trimmed) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  phrase += '"';
  return phrase;
}

KbResult<std::vector<KbHit>> hybrid_search_kb(const KbVectorIndex& index, KbStore& store, int64_t kb_id,
                                              std::span<const float> query_embedding,
                                              std::string_view query_text, std::size_t k) {
  auto chunks = count_kb_chunks(store, kb_id);
  if (!chunks) return std::unexpected(chunks.error());
  const std::size_t vectors = vector_index_len(index);
  if (static_cast<int64_t>(vectors) != *chunks) {
    return std::unexpected(kb_index_error(fmt::format(
        "向量索引与元数据不一致（sidecar {} 向量 vs DB {} 块）——索引文件可能缺失/损坏，请重建该知识库",
        vectors, *chunks)));
  }
  const std::size_t pool = hybrid_candidate_pool(k);

  std::unordered_map<int64_t, Ranked> by_vector;
  auto nearest = search_vector_index(index, query_embedding, pool);
  if (!nearest) return std::unexpected(nearest.error());
  for (std::size_t r = 0; r < nearest->size(); ++r) {
    by_vector.try_emplace((*nearest)[r].first, Ranked{r, (*nearest)[r].second});
  }

  std::unordered_map<int64_t, std::size_t> by_keyword;
  if (auto phrase = build_fts_phrase_query(query_text)) {
    auto matches = search_kb_fts(store, kb_id, *phrase, static_cast<int64_t>(pool));
    if (!matches) return std::unexpected(matches.error());
    for (std::size_t r = 0; r < matches->size(); ++r) by_keyword.try_emplace((*matches)[r], r);
  }

  std::vector<int64_t> candidates;
  candidates.reserve(by_vector.size() + by_keyword.size());
  for (const auto& [id, ranked] : by_vector) candidates.push_back(id);
  for (const auto& [id, rank] : by_keyword) {
    if (!by_vector.contains(id)) candidates.push_back(id);
  }

  std::vector<KbHit> hits;
  hits.reserve(candidates.size());
  for (int64_t id : candidates) {
    const auto v = by_vector.find(id);
    const auto w = by_keyword.find(id);
    const bool has_v = v != by_vector.end();
    const bool has_w = w != by_keyword.end();
    const double fused = (has_v ? rank_term(v->second.rank) : 0.0) + (has_w ? rank_term(w->second) : 0.0);
    auto location = get_kb_chunk_location(store, kb_id, id);
    if (!location) return std::unexpected(location.error());
    if (!*location) continue;  // the chunk went away since the index was saved
    KbHit hit;
    hit.slot_id = id;
    hit.path = std::move((*location)->path);
    hit.byte_offset = (*location)->byte_offset;
    hit.byte_len = (*location)->byte_len;
    hit.score = static_cast<float>(fused);
    if (has_v) hit.vector_score = v->second.score;
    hit.matched_vector = has_v;
    hit.matched_keyword = has_w;
    hits.push_back(std::move(hit));
  }
  // Candidates come in hash order, so the whole order is fixed here.
  detail::order_hits(hits);
  if (hits.size() > k) hits.resize(k);
  return hits;
}

}  // namespace ardvex::kb
