// The knowledge-base store: the tables kb_registry, kb_file, kb_chunk and the
// full-text table kb_fts (FTS5, trigram tokenizer) in the shared
// `ardvex.sqlite`. Vectors live in a sidecar file per knowledge base under
// the same slot ids (vector_index.hpp).
// Invariants: a chunk's kb_chunk row and its kb_fts row are written and
// removed in one transaction, so the two tables agree after every commit;
// kb_fts is outside the foreign keys, so every delete removes its rows
// explicitly; writes that run several statements take the write lock when
// they begin (BEGIN IMMEDIATE), since other stores write the same file.
// A store is one connection used by one thread for one command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/common/sqlite_connection.hpp"
#include "ardvex/kb/kb_chunk.hpp"
#include "ardvex/kb/kb_error.hpp"

namespace ardvex::kb {

inline constexpr std::string_view kDefaultEmbedModel = "Qwen3-Embedding-0.6B";
inline constexpr std::string_view kDatabaseFileName = "ardvex.sqlite";

enum class KbStatus { Pending, Indexing, Ready, Failed };

std::string_view kb_status_text(KbStatus status);
// Exactly the four texts, case-sensitively.
std::optional<KbStatus> parse_kb_status(std::string_view text);

struct KbEntry {
  int64_t id = 0;
  std::string folder;
  KbStatus status = KbStatus::Pending;
  int64_t chunk_count = 0;
  std::string embed_model;

  bool operator==(const KbEntry&) const = default;
};

struct KbChunkLocation {
  std::string path;
  int64_t byte_offset = 0;
  int64_t byte_len = 0;

  bool operator==(const KbChunkLocation&) const = default;
};

struct KbFileStamp {
  int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
  int64_t size = 0;

  bool operator==(const KbFileStamp&) const = default;
};

class KbStore {
 public:
  explicit KbStore(common::SqliteConnection conn) : conn_(std::move(conn)) {}
  sqlite3* db() const { return conn_.get(); }

 private:
  common::SqliteConnection conn_;
};

// Opening: `ardvex.sqlite` of the active profile, or a given file.
KbResult<KbStore> open_kb_store();
KbResult<KbStore> open_kb_store_at(const std::filesystem::path& path);

// Registry.
// A folder registered before keeps its id and the model it is bound to.
KbResult<int64_t> register_kb_folder(KbStore& store, const std::filesystem::path& folder,
                                     std::string_view embed_model = kDefaultEmbedModel);
KbResult<KbEntry> get_kb_entry(KbStore& store, int64_t kb_id);
KbResult<std::vector<KbEntry>> list_kb_entries(KbStore& store);
KbResult<void> set_kb_status(KbStore& store, int64_t kb_id, KbStatus status);
KbResult<int64_t> refresh_kb_chunk_count(KbStore& store, int64_t kb_id);
// False when no registry row had that id.
KbResult<bool> delete_kb_rows(KbStore& store, int64_t kb_id);
// Deleted rows leave free pages that keep the shared file at its largest
// size; when they are a quarter of it or more the file is rewritten (VACUUM)
// and shrinks. True when it was rewritten. Outside any transaction.
KbResult<bool> reclaim_free_pages(KbStore& store);

// Files and chunks.
KbResult<std::map<std::string, KbFileStamp>> list_kb_files(KbStore& store, int64_t kb_id);
// -1 when the KB has no chunk.
KbResult<int64_t> max_kb_slot(KbStore& store, int64_t kb_id);
KbResult<int64_t> count_kb_chunks(KbStore& store, int64_t kb_id);
// Replaces the file's chunks: chunk i goes under slots[i]. Returns the slots
// the file held before (freed). `chunks` and `slots` must have one length.
KbResult<std::vector<int64_t>> store_file_chunks(KbStore& store, int64_t kb_id,
                                                 const std::filesystem::path& path, int64_t mtime,
                                                 int64_t size, const std::vector<KbChunk>& chunks,
                                                 const std::vector<int64_t>& slots);
// Returns the slots the file held (freed).
KbResult<std::vector<int64_t>> delete_kb_file_rows(KbStore& store, int64_t kb_id,
                                                   const std::filesystem::path& path);
KbResult<void> clear_kb_rows(KbStore& store, int64_t kb_id);
KbResult<std::vector<std::pair<int64_t, KbChunkLocation>>> list_kb_chunk_locations(KbStore& store,
                                                                                   int64_t kb_id);
KbResult<std::optional<KbChunkLocation>> get_kb_chunk_location(KbStore& store, int64_t kb_id,
                                                               int64_t slot_id);

// Full-text table. `match` is an FTS5 query; slots come best match first.
KbResult<std::vector<int64_t>> search_kb_fts(KbStore& store, int64_t kb_id, std::string_view match,
                                             int64_t limit);
KbResult<int64_t> count_kb_fts_rows(KbStore& store, int64_t kb_id);
KbResult<std::vector<int64_t>> list_kb_fts_slots(KbStore& store, int64_t kb_id);
KbResult<void> insert_kb_fts_rows(KbStore& store, int64_t kb_id,
                                  const std::vector<std::pair<int64_t, std::string>>& rows);
// Merges the full-text index of all KBs; outside any transaction.
KbResult<void> optimize_kb_fts(KbStore& store);

}  // namespace ardvex::kb
