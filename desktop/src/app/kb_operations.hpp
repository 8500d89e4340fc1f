// The knowledge-base page's operations: listing, adding and removing
// folders, the estimate and confirmation before indexing, the index run
// with its follower and stop, and the search with its scope, stop and
// history row. All run in an update; the `kb` commands run off the UI
// thread and their results come back through the handlers below. Index
// runs and searches carry a generation; a stale result changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serve/library_queries.hpp"
#include "app/long_run_follower.hpp"

namespace ardvex::desktop {

class Frame;

inline constexpr std::uint32_t kKbSearchHits = 8;

// When no model serves embeddings: points the model gate at embeddings
// when the catalog offers an embedding model, and asks for a render.
// True when the caller must stop.
bool gate_without_embed_model(Frame& frame);

// Reads the full list again; only the newest read's reply is applied.
void spawn_refresh_kb_list(Frame& frame);
// A list read's reply: applied while `generation` is still the newest read.
void apply_kb_list_reply(Frame& frame, std::uint64_t generation,
                         const LibraryResult<std::vector<KbListEntryView>>& list);
// The full list's handler: replaces the list, then chooses the search
// scope once (the first ready base) or drops a scope that stopped being
// ready. A failure keeps the list and shows its message.
void apply_kb_list(Frame& frame, const LibraryResult<std::vector<KbListEntryView>>& list);

// Asks for a folder, then `kb add`s it. A folder whose path is not UTF-8 is
// refused, not registered under a mangled name.
void add_kb_folder(Frame& frame);
void add_kb_folder_path(Frame& frame, const std::filesystem::path& folder);
// `kb rm`; ignored while that base is being removed or indexed.
void remove_kb(Frame& frame, std::int64_t kb_id);

// The index button: the estimate, then the run at once (a ready base that
// is not large) or the confirmation card.
void request_kb_index(Frame& frame, std::int64_t kb_id);
void apply_kb_estimate(Frame& frame, std::int64_t kb_id, const LibraryResult<KbEstimateView>& estimate);
void confirm_kb_index(Frame& frame);
// The gate's embedding model landed: the indexing it stopped goes on.
void resume_kb_index_after_gate(Frame& frame);
void cancel_kb_index_confirm(Frame& frame);
void start_kb_index(Frame& frame, std::int64_t kb_id);
void cancel_kb_index(Frame& frame);
// The follower's handlers; each applies only while `generation` is current.
// A tick's reading: the full list (when it could be read) and the count of
// chunks the run's log says it embedded.
struct KbIndexReading {
  std::optional<std::vector<KbListEntryView>> list;
  std::optional<std::uint64_t> embedded;
};
void apply_kb_index_progress(Frame& frame, std::uint64_t generation, const KbIndexReading& reading);
void apply_kb_index_finished(Frame& frame, std::uint64_t generation, const RunOutcome& outcome);

void start_kb_search(Frame& frame);
void apply_kb_search_result(Frame& frame, std::uint64_t generation, const LibraryResult<KbSearchReply>& reply,
                            const std::string& model_id, const std::string& query);
void stop_kb_search(Frame& frame);
void choose_kb_scope(Frame& frame, std::optional<std::int64_t> kb_id);
// Opens the hit's file when it is a document; a script, program or
// launcher is shown in the file manager instead, never run.
void open_kb_hit(Frame& frame, std::size_t position);

void dismiss_kb_error(Frame& frame);
void dismiss_kb_search_error(Frame& frame);

// Whether the base is searchable (its status is exactly "ready").
bool kb_is_ready(const KbListEntryView& entry);

}  // namespace ardvex::desktop
