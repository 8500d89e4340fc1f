// Searching the knowledge bases: the scope, the search with its stop, the
// tab's Clear, opening a hit, and the history row of a search that found
// something.
#include "app/background.hpp"
#include "app/document_kind.hpp"
#include "app/kb_operations.hpp"
#include "app/kb_texts.hpp"
#include "app/model_routing.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/history_recorders.hpp"

namespace ardvex::desktop {

namespace {

std::uint64_t search_generation_of(const Desktop& state) {
  return state.kb.kb_search_generation;
}

}  // namespace

void start_kb_search(Frame& frame) {
  KnowledgeBaseState& kb = frame.state().kb;
  if (kb.kb_searching) return;
  const std::string query = kb.search_input;
  if (trim_unicode_ws(query).empty()) return;
  if (gate_without_embed_model(frame)) return;
  kb.kb_searching = true;
  kb.kb_search_hits.clear();
  kb.kb_search_error.reset();
  kb.kb_search_readout.reset();
  kb.kb_search_query = query;
  const std::optional<std::int64_t> scope = kb.kb_search_scope;
  const std::string model_id = model_for_capability(frame.state(), CapabilityKind::Embed);
  const std::uint64_t generation = ++kb.kb_search_generation;
  frame.rerender();
  run_in_background(
      frame.owner(), [query, scope] { return search_kb_json(query, kKbSearchHits, scope); },
      [generation, model_id, query](Frame& f, const LibraryResult<KbSearchReply>& reply) {
        apply_kb_search_result(f, generation, reply, model_id, query);
      });
}

void apply_kb_search_result(Frame& frame, std::uint64_t generation, const LibraryResult<KbSearchReply>& reply,
                            const std::string& model_id, const std::string& query) {
  const bool applied = apply_if_current(frame, search_generation_of, generation, [&reply](Frame& f) {
    KnowledgeBaseState& kb = f.state().kb;
    kb.kb_searching = false;
    if (reply) {
      kb.kb_search_hits = reply->hits;
      kb.kb_search_readout = reply->timings;
      kb.kb_search_error.reset();
    } else {
      kb.kb_search_hits.clear();
      kb.kb_search_readout.reset();
      kb.kb_search_error = reply.error().context;
    }
    f.rerender();
  });
  // Only a shown result with hits becomes history; a dropped one never does.
  if (!applied || !reply || reply->hits.empty()) return;
  const std::string summary = kb_search_summary(reply->hits);
  run_in_background(
      frame.owner(),
      [model_id, query, summary] {
        record_kb_search_history(model_id, query, summary);
        return true;
      },
      [](Frame&, bool) {});
}

void stop_kb_search(Frame& frame) {
  KnowledgeBaseState& kb = frame.state().kb;
  ++kb.kb_search_generation;
  kb.kb_searching = false;
  frame.rerender();
}

void choose_kb_scope(Frame& frame, std::optional<std::int64_t> kb_id) {
  KnowledgeBaseState& kb = frame.state().kb;
  kb.kb_search_scope = kb_id;
  kb.kb_search_scope_initialised = true;
  frame.rerender();
}

void clear_kb_search(Frame& frame) {
  KnowledgeBaseState& kb = frame.state().kb;
  if (kb.kb_searching) return;
  kb.search_input.clear();
  kb.kb_search_hits.clear();
  kb.kb_search_query.clear();
  kb.kb_search_error.reset();
  kb.kb_search_readout.reset();
  frame.rerender();
}

void open_kb_hit(Frame& frame, std::size_t position) {
  const auto& hits = frame.state().kb.kb_search_hits;
  if (position >= hits.size()) return;
  const std::filesystem::path file(hits[position].file);
  if (opens_as_document(file)) {
    frame.host().open_file(file);
  } else {
    frame.host().reveal(file);
  }
}

}  // namespace ardvex::desktop
