// Hybrid search of one knowledge base: the nearest vectors to the query's
// embedding and the best full-text matches of the query text, fused by
// reciprocal rank (a chunk at rank r of a list adds 1 / (60 + r)), so a chunk
// that both find rises above chunks that one finds. Also the two helpers of
// the search command: restoring missing full-text rows from unchanged source
// files, and reading a chunk's text back from its file.
// Invariant: the search refuses to run when the vector index and the chunk
// table hold different counts, since their slot ids would not match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/kb/kb_error.hpp"
#include "ardvex/kb/store.hpp"
#include "ardvex/kb/vector_index.hpp"

namespace ardvex::kb {

inline constexpr int kFusionRankConstant = 60;
inline constexpr std::size_t kMinKeywordChars = 3;

struct KbHit {
  int64_t slot_id = 0;
  std::string path;
  int64_t byte_offset = 0;
  int64_t byte_len = 0;
  float score = 0.0f;
  std::optional<float> vector_score;
  bool matched_vector = false;
  bool matched_keyword = false;

  bool operator==(const KbHit&) const = default;
};

// Candidates fetched from each side for k hits: max(10k, 2k + 60).
std::size_t hybrid_candidate_pool(std::size_t k);

KbResult<std::vector<KbHit>> hybrid_search_kb(const KbVectorIndex& index, KbStore& store, int64_t kb_id,
                                              std::span<const float> query_embedding,
                                              std::string_view query_text, std::size_t k);

// The query as one FTS5 phrase (double quotes doubled), or nothing when it
// has fewer than 3 characters after trimming.
std::optional<std::string> build_fts_phrase_query(std::string_view query);

// Full-text rows restored; chunks of changed, missing or unreadable files
// are left without one.
KbResult<std::size_t> backfill_kb_fts(KbStore& store, int64_t kb_id);

// The bytes [offset, offset + len) of the file as text; nothing when they
// cannot be read or are not UTF-8 (the file changed since it was indexed).
std::optional<std::string> read_chunk_text(const std::filesystem::path& path, int64_t byte_offset,
                                           int64_t byte_len);

}  // namespace ardvex::kb
