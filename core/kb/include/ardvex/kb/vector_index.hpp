// The vectors of one knowledge base: a QuantizedIndex in memory and its
// sidecar file `kb-<id>.tvim`, keyed by the chunks' slot ids.
// The sidecar is replaced whole (written to "<name>.tvim.<pid>.tmp", then
// renamed over), so a reader sees one complete version. Loading checks the
// header and never allocates more than the file can hold: every array is
// read only as far as the file goes, and one that ends early is an error.
// A holder belongs to one command and is used from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ardvex/common/result.hpp"
#include "ardvex/kb/kb_error.hpp"
#include "ardvex/kb/quantized_index.hpp"

namespace ardvex::kb {

inline constexpr uint8_t kTvimVersion = 3;
inline constexpr uint8_t kNewIndexBitWidth = 2;

struct KbVectorIndex {
  std::optional<QuantizedIndex> index;  // absent until vectors are added or a file is loaded
  std::filesystem::path path;           // the sidecar file
};

// `kb-<id>.tvim` in the given `kb` folder.
std::filesystem::path kb_sidecar_path(const std::filesystem::path& kb_folder, int64_t kb_id);

std::size_t vector_index_len(const KbVectorIndex& holder);
// Adds embedding i under ids[i]; nothing is added when any check fails.
KbResult<void> add_vectors(KbVectorIndex& holder, const std::vector<std::vector<float>>& embeddings,
                           const std::vector<int64_t>& ids);
bool remove_vector(KbVectorIndex& holder, int64_t id);
// At most k (id, score), best first; the score grows with similarity.
KbResult<std::vector<std::pair<int64_t, float>>> search_vector_index(const KbVectorIndex& holder,
                                                                     std::span<const float> query,
                                                                     std::size_t k);
// Writes the sidecar; an absent index writes nothing.
KbResult<void> save_vector_index(const KbVectorIndex& holder);
// Empties the holder and deletes the sidecar when it exists.
KbResult<void> reset_vector_index(KbVectorIndex& holder);

enum class TvimErrc {
  Io,             // the file cannot be opened or read
  InvalidData,    // a refused header or content
  UnexpectedEof,  // the file ends early
};
Result<QuantizedIndex, TvimErrc> load_vector_index(const std::filesystem::path& path);

// "<file>.tvim.<pid>.tmp" beside the sidecar.
std::filesystem::path vector_index_temp_path(const std::filesystem::path& sidecar, unsigned pid);

}  // namespace ardvex::kb
